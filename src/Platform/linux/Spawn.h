#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Starting the programs the user asks for (browser opener, terminal, editor, file manager, our
// clipboard keeper), ourselves rather than through QProcess, which cannot change what the child
// inherits: each gets its own session, /dev/null for stdin, stdout and stderr, no other
// descriptor of ours, and the descriptor limit the user gave us (DescriptorLimit::original),
// not the one we raised for ourselves. Never through a shell.
namespace Spawn {

// Starts the program (a path, or a name looked up in PATH) with exactly these arguments, in the
// working directory when one is given, and does not wait for it; it is not our child (no
// zombie is left). False when it could not be started.
bool detached(const QString &program, const QStringList &arguments,
              const QString &workingDirectory = QString());

struct Outcome
{
    enum class State
    {
        notStarted, // no such program, or it could not be executed
        running,    // still running when the wait ended
        exited,     // ended within the wait
    };
    State state = State::notStarted;
    int exitCode = -1;      // when exited: its status, or -1 when a signal ended it
    QByteArray errorOutput; // when exited: the start of what it wrote to stderr
};

// Starts the program as detached() does, except that stderr is kept (its first 4 KiB), and
// waits up to `wait` for it to end. One still running then stays our child until we exit:
// for short-lived callers (quillmarctl).
Outcome startAndWait(const QString &program, const QStringList &arguments,
                     std::chrono::milliseconds wait);

} // namespace Spawn
