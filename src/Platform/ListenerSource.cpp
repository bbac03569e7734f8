/*
 * Splits the host:port names of listening sockets into address and port, and gives ListenerSource
 * its defaults: no known start time and no unlisted listeners. portFromName() takes only the hosts
 * in localHosts, and refusedHostPort() only names that portFromName() turned down, so a name
 * yields a port from at most one of them.
 */
#include "Platform/ListenerSource.h"

#include "Platform/Integers.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<QStringView, 5> localHosts{u"*", u"127.0.0.1", u"[::1]", u"localhost",
                                                u"[::]"};

} // namespace

ListenerSource::~ListenerSource() = default;

std::optional<quint64> ListenerSource::knownStartTime(qint32)
{
    return std::nullopt;
}

QList<UnlistedListener> ListenerSource::unlistedListeners()
{
    return {};
}

QString addressFromName(QStringView name, QStringView type)
{
    // The last colon is the separator, as an IPv6 host has its own: "[::1]:3000" splits into
    // "[::1]" and "3000".
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon <= 0)
        return QString();
    QStringView host = name.first(colon);
    const bool ipv6 = type == u"IPv6";
    if (host == u"*")
        return ipv6 ? QStringLiteral("::") : QStringLiteral("0.0.0.0");
    if (host == u"localhost")
        return ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    if (host.size() >= 2 && host.front() == u'[' && host.back() == u']')
        host = host.sliced(1, host.size() - 2);
    return host.toString();
}

std::optional<qint64> portFromName(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView host = name.first(colon);
    const std::optional<qint64> port = parseInteger<qint64>(name.sliced(colon + 1));
    if (!port)
        return std::nullopt;
    if (std::find(localHosts.begin(), localHosts.end(), host) == localHosts.end())
        return std::nullopt;
    return port;
}

std::optional<qint64> refusedHostPort(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon <= 0 || portFromName(name))
        return std::nullopt;
    // Still empty when the port is no number, as in "*:*".
    return parseInteger<qint64>(name.sliced(colon + 1));
}
