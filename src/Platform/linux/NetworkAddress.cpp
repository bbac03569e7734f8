/*
 * Turns the kernel's routing table and the interface list into one dotted IPv4 string. current()
 * does the system calls: it reads the route text, gets an interface name from
 * defaultRouteInterface(), copies the IPv4 entries of getifaddrs into plain structs and has pick()
 * choose among them. The two helpers depend on their arguments alone. Nothing is cached, so a call
 * sees the network as it is then.
 */
#include "Platform/linux/NetworkAddress.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <cstring>
#include <limits>

namespace NetworkAddress {

namespace {

// /proc/net/route holds one line per route; a few KiB even on a router.
constexpr qint64 routeTableLimit = 1024 * 1024;

// Parsed at 64 bits and then range-checked, so 1FFFFFFFF is refused instead of being cut to 32
// bits.
std::optional<quint32> hexField(QByteArrayView text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok || value > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(value);
}

} // namespace

QString defaultRouteInterface(QByteArrayView routeTable)
{
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT", in hex where
    // numbers are addresses or flags, after one line of headings.
    QString best;
    std::optional<quint32> bestMetric;
    bool heading = true;
    for (QByteArrayView line : QByteArray(routeTable.data(), routeTable.size()).split('\n')) {
        if (heading) {
            heading = false;
            continue;
        }
        const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
        // Mask, the eighth column, is the last one used; this also drops the empty piece after the
        // final line feed.
        if (fields.size() < 8)
            continue;
        const std::optional<quint32> destination = hexField(fields[1]);
        const std::optional<quint32> flags = hexField(fields[3]);
        const std::optional<quint32> mask = hexField(fields[7]);
        bool metricOk = false;
        const quint32 metric = fields[6].toUInt(&metricOk);
        if (!destination || !flags || !mask || !metricOk || *destination != 0 || *mask != 0 ||
            !(*flags & RTF_UP) || fields[0].isEmpty())
            continue;
        // Strictly lower, so of two routes with equal metrics the first listed wins.
        if (!bestMetric || metric < *bestMetric) {
            bestMetric = metric;
            best = QString::fromLocal8Bit(fields[0]);
        }
    }
    return best;
}

std::optional<QString> pick(const QString &interface, const QList<InterfaceAddress> &addresses)
{
    if (interface.isEmpty())
        return std::nullopt;
    for (const InterfaceAddress &entry : addresses) {
        if (entry.interface != interface)
            continue;
        const bool linkLocal = (entry.ipv4 >> 16) == 0xa9fe; // 169.254/16
        const bool loopback = (entry.ipv4 >> 24) == 127;
        if (linkLocal || loopback || entry.ipv4 == 0)
            continue;
        // In host order the first octet is the top byte: 0xC0A8010A gives 192.168.1.10.
        return QStringLiteral("%1.%2.%3.%4")
            .arg(entry.ipv4 >> 24)
            .arg((entry.ipv4 >> 16) & 0xff)
            .arg((entry.ipv4 >> 8) & 0xff)
            .arg(entry.ipv4 & 0xff);
    }
    return std::nullopt;
}

std::optional<QString> current()
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const QString interface = defaultRouteInterface(file.read(routeTableLimit));
    if (interface.isEmpty())
        return std::nullopt;

    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    QList<InterfaceAddress> addresses;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr is null for an interface without an address, and the list mixes address
        // families.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        sockaddr_in in{};
        std::memcpy(&in, entry->ifa_addr, sizeof in);
        // The name is copied, so the entries outlive the list freed below.
        addresses.append({QString::fromLocal8Bit(entry->ifa_name), ntohl(in.sin_addr.s_addr)});
    }
    ::freeifaddrs(list);
    return pick(interface, addresses);
}

} // namespace NetworkAddress
