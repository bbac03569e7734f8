#pragma once

#include <sys/resource.h>

// The process's soft limit on open descriptors.
namespace DescriptorLimit {

// Raises the soft limit towards the hard one (at most to 16384). Desktop sessions start
// programs with a soft limit of 1024, kept low for programs that still use select(); nothing
// here does, and the HTTP probe runs as many probes at once as a quarter of the limit allows:
// at 1024, a few hundred silent servers would take several rounds of its 5 s.
void raise();

// The limit the process started with, before raise(): what the programs we start get back.
rlimit original();

} // namespace DescriptorLimit
