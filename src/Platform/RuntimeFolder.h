#pragma once

#include <QString>

// Where this user's sockets and locks may live, where nobody else can put one of theirs.
namespace RuntimeFolder {

// $XDG_RUNTIME_DIR when it is ours and not writable by others; empty otherwise.
QString privateRuntimeFolder();
// That folder, else a private folder of ours in the temporary folder; empty when neither is.
QString runtimeFolder();

} // namespace RuntimeFolder
