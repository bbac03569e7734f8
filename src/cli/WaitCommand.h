#pragma once

#include "cli/CommandLine.h"

// quillmarctl wait: probes ports until each answers or the time is up. Runs the event loop
// of the application object that exists.
namespace WaitCommand {

int run(const CommandLine::Request &request);

} // namespace WaitCommand
