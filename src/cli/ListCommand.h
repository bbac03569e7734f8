#pragma once

#include <QStringList>

namespace Cli {

// Runs quillmarctl with its full argument vector; returns the exit status.
int run(const QStringList &arguments);

} // namespace Cli
