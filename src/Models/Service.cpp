/*
 * Implements the value types that describe a found server: their display texts, identity,
 * addresses and hashes. id() and key() express the same identity, one as a string, the other as
 * values. prettyFolder() asks homeDirectoryPath() for the home folder, which comes from HOME or
 * else from the passwd entry, and isInsideHome() whether it may be shortened. The hash of a
 * service is built from those of its health and statistics, and has to stay in step with equality.
 */
#include "Models/Service.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <pwd.h>
#include <unistd.h>
#include <vector>

QString Health::stateName() const
{
    switch (m_state) {
    case State::healthy:
        return QStringLiteral("healthy");
    case State::unknown:
        return QStringLiteral("unknown");
    case State::checking:
        return QStringLiteral("checking");
    case State::unreachable:
        return QStringLiteral("unreachable");
    }
    // Reached only if the state holds a value outside the enumerators, since the switch covers all
    // of them.
    return QStringLiteral("unknown");
}

size_t qHash(const Health &health, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<std::uint8_t>(health.state()), health.status(), health.ms(),
                      static_cast<std::uint8_t>(health.protocol()));
}

QString ProcessStats::uptimeText() const
{
    // Integer division drops the remainder at each step: 3599 gives "59m", 3660 gives "1h 1m" and
    // 90000 gives "1d 1h".
    const qint64 s = uptimeSeconds;
    if (s <= 59)
        return QString::number(s) + u's';
    if (s < 3600)
        return QString::number(s / 60) + u'm';
    if (s < 86400)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg((s / 60) % 60);
    return QStringLiteral("%1d %2h").arg(s / 86400).arg((s / 3600) % 24);
}

namespace {

// printf's "%.*f" in the C locale whatever the process locale. QString::asprintf would round
// halves away from zero (212.5 -> "213"); to_chars rounds the exact value as printf does.
QString fixedPoint(double value, int decimals)
{
    std::array<char, 400> buffer{}; // room for any double in fixed notation
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace

QString ProcessStats::memoryText() const
{
    // The unit is chosen from the unrounded value: 1023.6 shows as "1024 MB", 1536 as "1.5 GB".
    if (memoryMB >= 1024.0)
        return fixedPoint(memoryMB / 1024.0, 1) + QStringLiteral(" GB");
    return fixedPoint(memoryMB, 0) + QStringLiteral(" MB");
}

size_t qHash(const ProcessStats &stats, size_t seed) noexcept
{
    // qHash(double) maps -0.0 and 0.0 alike, matching ==.
    return qHashMulti(seed, stats.uptimeSeconds, stats.cpuPercent, stats.memoryMB,
                      stats.usageKnown);
}

QString Service::id() const
{
    // A container's pid is 0, so its own id has to tell it from another container on the same
    // port.
    if (container)
        return QStringLiteral("container:") + container->id + u'-' + QString::number(port);
    return QString::number(pid) + u'-' + QString::number(port);
}

ServiceKey Service::key() const
{
    // Only one of pid and container id is filled, by the same choice as in id(); a change to one
    // must be made in both.
    if (container)
        return {0, port, container->id};
    return {pid, port, {}};
}

size_t qHash(const ServiceKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.pid, key.port, key.container);
}

QUrl Service::url() const
{
    // Any protocol but https gives an http address, including one not yet known.
    return QUrl((protocol == Protocol::https ? QStringLiteral("https://localhost:")
                                             : QStringLiteral("http://localhost:")) +
                QString::number(port));
}

bool Service::reachableFromNetwork() const
{
    return std::any_of(addresses.cbegin(), addresses.cend(), [](const QString &address) {
        return !address.startsWith(QStringLiteral("127.")) && address != QStringLiteral("::1") &&
               !address.isEmpty();
    });
}

QUrl Service::networkUrl(const QString &host) const
{
    // Starts from url() so that scheme and port stay the same and only the host changes.
    QUrl url = this->url();
    url.setHost(host);
    return url;
}

std::optional<QString> Service::prettyFolder() const
{
    if (!folderPath)
        return std::nullopt;
    const QString home = homeDirectoryPath();
    if (!isInsideHome(*folderPath, home))
        return folderPath;
    // With a home of /home/alice, /home/alice/app leaves "/app" and gives "~/app"; the home itself
    // leaves nothing and gives "~".
    QString rest = folderPath->mid(home.size());
    // Cutting off a home of "/" takes the separator too: /srv leaves "srv", and the slash is put
    // back for "~/srv".
    if (home.endsWith(u'/') && !rest.isEmpty())
        rest.prepend(u'/'); // a home of "/"
    return u'~' + rest;
}

size_t qHash(const Service &service, size_t seed) noexcept
{
    // Equal services must hash alike, so a field may be left out here, but nothing that == ignores
    // may enter. Workers, holders and the launcher count by pid alone and the container by id;
    // services that differ only in the rest share a hash and are told apart by ==.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, service.pid);
    seed = combine(seed, service.port);
    seed = combine(seed, service.command);
    // The presence flag goes in before the value, so that an absent folder and an empty one feed
    // different sequences.
    seed = combine(seed, service.folderPath.has_value());
    if (service.folderPath)
        seed = combine(seed, *service.folderPath);
    seed = combine(seed, service.displayName);
    seed = combine(seed, service.framework);
    seed = combine(seed, service.health);
    seed = combine(seed, service.stats.has_value());
    if (service.stats)
        seed = combine(seed, *service.stats);
    seed = combine(seed, service.startTime.has_value());
    if (service.startTime)
        seed = combine(seed, *service.startTime);
    // The sizes mark where each list ends. Without them, workers 5 and 6 with no holders would
    // feed the same pids as worker 5 with holder 6.
    seed = combine(seed, service.workers.size());
    for (const ProcessRef &worker : service.workers)
        seed = combine(seed, worker.pid);
    seed = combine(seed, service.filteredHolders.size());
    for (const ProcessRef &holder : service.filteredHolders)
        seed = combine(seed, holder.pid);
    seed = combine(seed, service.launcher ? service.launcher->pid : 0);
    seed = combine(seed, service.container ? service.container->id : QString());
    seed = combine(seed, service.socketInode);
    seed = combine(seed, static_cast<std::uint8_t>(service.protocol));
    seed = combine(seed, service.addresses);
    for (const PortShare &share : service.sharesPortWith)
        seed = combine(seed, share.id);
    return seed;
}

namespace {

// The home folder of the user's passwd entry; empty when there is none.
QString passwdHome()
{
    // sysconf() returns -1 when the system names no limit; the buffer then starts at 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry = {};
    struct passwd *found = nullptr;
    int error = 0;
    // ERANGE means the buffer was too small. It doubles until it has reached 1 MiB; if that fails
    // too, the error remains and the result is empty.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    // A user without an entry is not an error to getpwuid_r(): it returns 0 and leaves found null,
    // so both are tested. A relative folder is refused as well.
    if (error != 0 || !found || !entry.pw_dir || entry.pw_dir[0] != '/')
        return {};
    // pw_dir points into buffer, so the path has to become a QString before the function returns.
    return QDir::cleanPath(QFile::decodeName(entry.pw_dir));
}

} // namespace

bool isInsideHome(const QString &path, const QString &home)
{
    // An empty home would count as a prefix of any path, so it is refused first.
    if (home.isEmpty() || !path.startsWith(home))
        return false;
    // Equal lengths are settled first, which keeps at() within the path. A home ending in "/" has
    // already matched its separator; otherwise the next character must be one.
    return path.size() == home.size() || home.endsWith(u'/') || path.at(home.size()) == u'/';
}

QString homeDirectoryPath()
{
    // QDir::homePath() is $HOME made absolute and clean, so it has no trailing slash
    // (except for "/" itself, which the prefix test then treats as "everything").
    if (!qEnvironmentVariableIsEmpty("HOME"))
        return QDir::homePath();
    // Without HOME, QDir says "/", and every folder would count as the home's. The passwd
    // entry does not change while we run: looked up once.
    static const QString fromPasswd = passwdHome();
    // Without a usable passwd entry, QDir's answer is all that is left.
    return fromPasswd.isEmpty() ? QDir::homePath() : fromPasswd;
}
