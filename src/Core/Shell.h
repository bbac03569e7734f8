#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Runs one external program to completion and returns what it printed on standard output.
// The only way the system starts other programs. Every failure ends in the empty text.
namespace Shell {

// A child that has not closed its output and exited by then is killed: lsof can hang on
// an unreachable network mount, and a scan that never returns would stall every refresh.
inline constexpr std::chrono::milliseconds defaultTimeout{10000};

// `program` is an absolute path (no search path), `arguments` are passed verbatim, no shell.
// Standard error is discarded; the child inherits no descriptor beyond 0, 1 and 2.
// Returns the complete output decoded as UTF-8, or the empty text when the program cannot
// start, prints nothing, prints invalid UTF-8, or outlives `timeout`.
QString run(const QString &program, const QStringList &arguments,
            std::chrono::milliseconds timeout = defaultTimeout);

} // namespace Shell
