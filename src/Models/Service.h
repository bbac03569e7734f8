#pragma once

#include "Models/Framework.h"

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

// What a listening socket speaks, as far as the probes found out: plain HTTP, HTTP over TLS,
// or neither (it took a plain request and a TLS hello and answered neither).
enum class Protocol : std::uint8_t
{
    unknown,
    http,
    https,
    neither,
};

// The result of probing a service over HTTP. Only `healthy` carries data, and each result
// what the probe learnt of the socket's protocol (`unknown` when it learnt nothing).
class Health
{
public:
    enum class State : std::uint8_t
    {
        healthy,
        unknown,
        checking,
        unreachable,
    };

    constexpr Health() = default;

    static constexpr Health healthy(qint64 status, qint64 ms, Protocol over = Protocol::http)
    {
        return Health(State::healthy, status, ms, over);
    }
    static constexpr Health unknown() { return Health(State::unknown, 0, 0); }
    static constexpr Health checking() { return Health(State::checking, 0, 0); }
    static constexpr Health unreachable(Protocol learnt = Protocol::unknown)
    {
        return Health(State::unreachable, 0, 0, learnt);
    }

    constexpr State state() const { return m_state; }
    constexpr bool isHealthy() const { return m_state == State::healthy; }
    // Meaningful only for `healthy`; 0 otherwise.
    constexpr qint64 status() const { return m_status; }
    constexpr qint64 ms() const { return m_ms; }
    // `http` or `https` for `healthy`; `neither` or `unknown` for `unreachable`.
    constexpr Protocol protocol() const { return m_protocol; }

    // The case name: "healthy", "unknown", "checking" or "unreachable".
    QString stateName() const;

    friend constexpr bool operator==(const Health &, const Health &) = default;

private:
    constexpr Health(State state, qint64 status, qint64 ms, Protocol protocol = Protocol::unknown)
        : m_state(state), m_protocol(protocol), m_status(status), m_ms(ms)
    {}

    State m_state = State::unknown;
    Protocol m_protocol = Protocol::unknown;
    qint64 m_status = 0;
    qint64 m_ms = 0;
};

size_t qHash(const Health &health, size_t seed = 0) noexcept;

// Uptime, CPU and memory of one process, as the process-status tool reports them.
struct ProcessStats
{
    qint64 uptimeSeconds = 0;
    double cpuPercent = 0.0;
    double memoryMB = 0.0;
    // False where only the age is known (a container: its engine reports no CPU or memory).
    bool usageKnown = true;

    // "42s", "12m", "1h 1m", "1d 1h".
    QString uptimeText() const;
    // "212 MB", "1.5 GB".
    QString memoryText() const;

    friend bool operator==(const ProcessStats &, const ProcessStats &) = default;
};

size_t qHash(const ProcessStats &stats, size_t seed = 0) noexcept;

// One process by id, command name and start time (clock ticks after boot; absent when it
// could not be read), enough to find that very process again.
struct ProcessRef
{
    qint32 pid = 0;
    QString command;
    std::optional<quint64> startTime;

    friend bool operator==(const ProcessRef &, const ProcessRef &) = default;
};

// The container whose published port a service is: it has no process of ours, and every action
// on it goes through its engine.
struct ContainerRef
{
    QString id;     // the engine's full id (hex digits only)
    QString name;   // as the engine names it; may be empty
    QString engine; // the engine's unix socket

    friend bool operator==(const ContainerRef &, const ContainerRef &) = default;
};

// What `Service::id` says, as values: for lookups by identity that build no strings.
struct ServiceKey
{
    qint64 pid = 0;
    qint64 port = 0;
    QString container; // the container's id; empty for a process

    friend bool operator==(const ServiceKey &, const ServiceKey &) = default;
};

size_t qHash(const ServiceKey &key, size_t seed = 0) noexcept;

// Another service listening on the same port, on other addresses.
struct PortShare
{
    QString id;
    QStringList addresses;

    friend bool operator==(const PortShare &, const PortShare &) = default;
};

// One development server found listening on a local TCP port.
struct Service
{
    qint32 pid = 0;
    qint64 port = 0;
    QString command;
    std::optional<QString> folderPath;
    QString displayName;
    Framework framework = Framework::generic;
    Health health = Health::unknown();
    std::optional<ProcessStats> stats;
    // When the process started, in clock ticks after boot; absent when it could not be read.
    // Part of equality: a process id the kernel handed to a new process is a new service.
    std::optional<quint64> startTime;
    // The other processes holding the same listening socket (a reloader's or a pre-fork
    // master's workers), by pid; `pid` is the topmost holder, whose parent holds none of it.
    QList<ProcessRef> workers;
    // The top of the job that would start the server again (its watcher or script runner),
    // if any, and that process's command line as words ("npm run dev").
    std::optional<ProcessRef> launcher;
    QString launcherCommand;
    // Set for a container's published port; then `pid` is 0 and there is no process to act on.
    std::optional<ContainerRef> container = std::nullopt;
    // Processes that hold the socket too but are no dev server themselves (a supervisor or a
    // socket-activating daemon that opened it), by pid: never signalled by a stop.
    QList<ProcessRef> filteredHolders = {};
    // The listening socket's inode where the source knows it (0 otherwise): what the socket
    // speaks belongs to that socket.
    quint64 socketInode = 0;
    // What the socket speaks, from the probes; carried from scan to scan while the socket
    // stays the same.
    Protocol protocol = Protocol::unknown;
    // The numeric addresses its listening sockets are bound to, IPv4 and IPv6 alike, in
    // listing order: "0.0.0.0", "::", "127.0.0.1", "::1".
    QStringList addresses{};
    // Other servers on the same port, bound to other addresses: a client reaches one or the
    // other depending on how it resolves "localhost".
    QList<PortShare> sharesPortWith{};

    // "<pid>-<port>", or "container:<container id>-<port>": the identity of a service in lists
    // and for change tracking.
    QString id() const;
    // The same identity as values.
    ServiceKey key() const;
    // Whether a process of this machine serves it (false for a container's port).
    bool hasProcess() const { return !container; }
    // http://localhost:<port>, or https:// for a socket that speaks TLS.
    QUrl url() const;
    // The folder with the home directory shown as "~"; absent without a folder.
    std::optional<QString> prettyFolder() const;
    // Bound to an address other machines can reach: a wildcard or a non-loopback one.
    bool reachableFromNetwork() const;
    // The url with `host` (this machine's network address) in place of localhost.
    QUrl networkUrl(const QString &host) const;

    friend bool operator==(const Service &, const Service &) = default;
};

size_t qHash(const Service &service, size_t seed = 0) noexcept;

// The current user's home directory, absolute and without a trailing slash.
QString homeDirectoryPath();

// Whether `path` is the folder `home` itself or lies below it, by whole path components:
// /home/alicex is not inside /home/alice.
bool isInsideHome(const QString &path, const QString &home);

template<>
struct std::hash<Health>
{
    size_t operator()(const Health &health) const noexcept { return qHash(health); }
};

template<>
struct std::hash<ProcessStats>
{
    size_t operator()(const ProcessStats &stats) const noexcept { return qHash(stats); }
};

template<>
struct std::hash<Service>
{
    size_t operator()(const Service &service) const noexcept { return qHash(service); }
};

Q_DECLARE_METATYPE(Health)
Q_DECLARE_METATYPE(ProcessStats)
Q_DECLARE_METATYPE(Service)
