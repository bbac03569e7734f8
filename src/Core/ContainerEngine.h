#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Talking to a container engine (Docker, or Podman's Docker-compatible service) over its unix
// socket. Every request is bounded: its deadline covers connecting, sending and reading, and a
// reply larger than its cap is abandoned. Blocking; never call it on the main thread.
namespace ContainerEngine {

// The API version both Docker 20.10 and Podman 4 serve.
inline constexpr char apiPrefix[] = "/v1.41";
inline constexpr std::chrono::milliseconds requestDeadline{2000};
inline constexpr qsizetype replyCap = 4 * 1024 * 1024;
// How long a container gets between the engine's SIGTERM and its SIGKILL.
inline constexpr int stopGraceSeconds = 10;

struct Reply
{
    bool answered = false; // a whole HTTP reply within the deadline and the cap
    long status = 0;
    QByteArray body;
};

// One request to the engine at `socket`; `path` goes after the version prefix.
Reply request(const QString &socket, const QByteArray &method, const QByteArray &path,
              std::chrono::milliseconds deadline = requestDeadline, qsizetype cap = replyCap);

// Asks the engine to stop the container: its own SIGTERM, grace period and SIGKILL. Waits for
// the engine's answer up to the grace period and 5 s more. The id must pass
// EngineReply::isContainerId; anything else is refused without a request.
Reply stop(const QString &socket, const QString &containerId, int graceSeconds = stopGraceSeconds);

// Where engines may listen, before any is checked.
struct Candidates
{
    QStringList sockets;
    QString remoteHost; // DOCKER_HOST when it names something other than a unix socket
};

// From DOCKER_HOST (when it is unix://), the system's Docker and Podman sockets, and the
// per-user ones in `runtimeFolder` (rootless Docker, Podman) when that folder is given.
Candidates candidates(const QString &dockerHost, const QString &runtimeFolder);

// The candidates for this user: the per-user sockets only inside a runtime folder of ours that
// nobody else may write to, and of all only those that exist as sockets we may connect to, each
// once. A DOCKER_HOST that is not a unix socket is said once per process on standard error.
QStringList sockets();
// The same check on given candidates.
QStringList reachable(const QStringList &candidates);

} // namespace ContainerEngine
