#include "Platform/linux/ProcParsers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace ProcParsers {

namespace {

// Spaces and tabs separate the columns of /proc files; a line feed ends the last one.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Up to `maxFields` blank-separated words of one line.
template<size_t maxFields>
size_t splitFields(QByteArrayView line, std::array<QByteArrayView, maxFields> &fields)
{
    size_t count = 0;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && count < maxFields) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        fields[count++] = line.sliced(start, i - start);
    }
    return count;
}

// All of `text` as an unsigned number in `base`: digits only, no sign, in range.
template<typename Int>
std::optional<Int> parseUnsigned(QByteArrayView text, int base = 10)
{
    if (text.isEmpty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    Int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// "0100007F:0BB8": the address words as the kernel printed them (each 32-bit word of the
// address as a native integer, so its bytes read reversed on a little-endian machine), and
// the port, which is already a plain number.
bool parseLocalAddress(QByteArrayView field, int family, SockDiag::Socket &socket)
{
    const qsizetype colon = field.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArrayView hexAddress = field.first(colon);
    const QByteArrayView hexPort = field.sliced(colon + 1);
    const qsizetype words = family == AF_INET ? 1 : 4;
    if (hexAddress.size() != words * 8 || hexPort.isEmpty() || hexPort.size() > 4)
        return false;
    for (qsizetype w = 0; w < words; ++w) {
        const std::optional<quint32> word = parseUnsigned<quint32>(hexAddress.sliced(w * 8, 8), 16);
        if (!word)
            return false;
        // Native order back into memory gives the address bytes in network order.
        std::memcpy(socket.address.data() + w * 4, &*word, 4);
    }
    const std::optional<quint16> port = parseUnsigned<quint16>(hexPort, 16);
    if (!port)
        return false;
    socket.port = *port;
    return true;
}

QString renderIPv4(const quint8 *bytes)
{
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)
        return QStringLiteral("*");
    return QString::number(bytes[0]) + u'.' + QString::number(bytes[1]) + u'.' +
           QString::number(bytes[2]) + u'.' + QString::number(bytes[3]);
}

} // namespace

QList<SockDiag::Socket> parseNetTcp(QByteArrayView text, int family)
{
    QList<SockDiag::Socket> sockets;
    if (family != AF_INET && family != AF_INET6)
        return sockets;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = text.indexOf('\n', start);
        if (newline < 0)
            break; // a line without its line feed was cut short
        const QByteArrayView line = text.sliced(start, newline - start);
        start = newline + 1;

        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::array<QByteArrayView, 10> fields;
        if (splitFields(line, fields) < fields.size())
            continue;
        if (!fields[0].endsWith(':') || !parseUnsigned<quint64>(fields[0].chopped(1)))
            continue; // the header line, or noise
        if (fields[3].size() != 2 || parseUnsigned<unsigned>(fields[3], 16) != 0x0Au)
            continue;
        SockDiag::Socket socket;
        socket.family = family;
        if (!parseLocalAddress(fields[1], family, socket))
            continue;
        const std::optional<quint32> uid = parseUnsigned<quint32>(fields[7]);
        const std::optional<quint64> inode = parseUnsigned<quint64>(fields[9]);
        if (!uid || !inode)
            continue;
        socket.uid = *uid;
        socket.inode = *inode;
        sockets.append(socket);
    }
    return sockets;
}

QString renderAddress(int family, const std::array<quint8, 16> &address)
{
    if (family == AF_INET)
        return renderIPv4(address.data());
    if (family != AF_INET6)
        return QString();
    if (std::all_of(address.begin(), address.end(), [](quint8 b) { return b == 0; }))
        return QStringLiteral("*");
    // ::ffff:a.b.c.d is an IPv4 socket reached over IPv6; lsof names it by its IPv4 address.
    constexpr std::array<quint8, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin()))
        return renderIPv4(address.data() + 12);
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, address.data(), text, sizeof text))
        return QString();
    return u'[' + QString::fromLatin1(text) + u']';
}

QString numericAddress(const SockDiag::Socket &socket)
{
    const QString rendered = renderAddress(socket.family, socket.address);
    if (rendered == u"*")
        return socket.family == AF_INET ? QStringLiteral("0.0.0.0") : QStringLiteral("::");
    if (rendered.startsWith(u'['))
        return rendered.mid(1, rendered.size() - 2);
    return rendered;
}

QString renderName(const SockDiag::Socket &socket)
{
    return renderAddress(socket.family, socket.address) + u':' + QString::number(socket.port);
}

std::optional<Stat> parseStat(QByteArrayView text)
{
    // "pid (comm) state ppid ...": comm is free text, so it ends at the last ")".
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    Stat stat;
    stat.comm = text.sliced(open + 1, close - open - 1).toByteArray();

    // Field 3 (state) is the first after the comm; field 22 (starttime) the 20th.
    std::array<QByteArrayView, 20> fields;
    if (splitFields(text.sliced(close + 1), fields) < fields.size())
        return std::nullopt;
    if (fields[0].size() != 1)
        return std::nullopt;
    stat.state = fields[0].front();
    const std::optional<qint32> ppid = parseUnsigned<qint32>(fields[4 - 3]);
    const std::optional<qint32> pgrp = parseUnsigned<qint32>(fields[5 - 3]);
    const std::optional<qint32> session = parseUnsigned<qint32>(fields[6 - 3]);
    if (!ppid || !pgrp || !session)
        return std::nullopt;
    stat.ppid = *ppid;
    stat.pgrp = *pgrp;
    stat.session = *session;
    const std::optional<quint64> utime = parseUnsigned<quint64>(fields[14 - 3]);
    const std::optional<quint64> stime = parseUnsigned<quint64>(fields[15 - 3]);
    const std::optional<quint64> startTime = parseUnsigned<quint64>(fields[22 - 3]);
    if (!utime || !stime || !startTime)
        return std::nullopt;
    stat.utime = *utime;
    stat.stime = *stime;
    stat.startTime = *startTime;
    return stat;
}

namespace {

// The text after KEY on the first line of a status file that starts with it.
std::optional<QByteArrayView> statusValue(QByteArrayView status, QByteArrayView key)
{
    qsizetype start = 0;
    while (start < status.size()) {
        qsizetype end = status.indexOf('\n', start);
        if (end < 0)
            end = status.size();
        const QByteArrayView line = status.sliced(start, end - start);
        start = end + 1;
        if (!line.startsWith(key))
            continue;
        return line.sliced(key.size());
    }
    return std::nullopt;
}

} // namespace

std::optional<qint32> parseTgid(QByteArrayView status)
{
    const std::optional<QByteArrayView> value = statusValue(status, "Tgid:");
    std::array<QByteArrayView, 2> fields;
    if (!value || splitFields(*value, fields) != 1)
        return std::nullopt;
    return parseUnsigned<qint32>(fields[0]);
}

std::optional<StatusIds> parseStatusIds(QByteArrayView status)
{
    // "Uid:\treal\teffective\tsaved\tfs"; "NSpid:\t4242\t7\t1", outermost namespace first.
    const std::optional<QByteArrayView> uidValue = statusValue(status, "Uid:");
    const std::optional<QByteArrayView> tgidValue = statusValue(status, "Tgid:");
    std::array<QByteArrayView, 5> uids;
    std::array<QByteArrayView, 2> tgid;
    if (!uidValue || splitFields(*uidValue, uids) != 4 || !tgidValue ||
        splitFields(*tgidValue, tgid) != 1)
        return std::nullopt;
    const std::optional<quint32> uid = parseUnsigned<quint32>(uids[0]);
    std::optional<qint32> inner = parseUnsigned<qint32>(tgid[0]);
    if (const std::optional<QByteArrayView> nsValue = statusValue(status, "NSpid:")) {
        // Namespaces nest at most 32 deep.
        std::array<QByteArrayView, 34> levels;
        const size_t count = splitFields(*nsValue, levels);
        if (count < 1 || count > 33)
            return std::nullopt;
        inner = parseUnsigned<qint32>(levels[count - 1]);
    }
    if (!uid || !inner)
        return std::nullopt;
    return StatusIds{*uid, *inner};
}

QList<QByteArray> parseCommandLine(QByteArrayView text)
{
    QList<QByteArray> arguments;
    if (text.isEmpty())
        return arguments;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\0', start);
        if (end < 0)
            end = text.size(); // cut short: the last argument as far as it was read
        arguments.append(text.sliced(start, end - start).toByteArray());
        start = end + 1;
    }
    const bool title = arguments.size() > 1 && arguments.front().contains(' ') &&
                       std::all_of(arguments.cbegin() + 1, arguments.cend(),
                                   [](const QByteArray &argument) { return argument.isEmpty(); });
    if (!title)
        return arguments;
    QList<QByteArray> words = arguments.front().split(' ');
    words.removeAll(QByteArray());
    return words;
}

std::optional<qint32> parseLastPid(QByteArrayView loadavg)
{
    // "0.20 0.18 0.12 1/80 11206"
    std::array<QByteArrayView, 6> fields;
    if (splitFields(loadavg.trimmed(), fields) != 5)
        return std::nullopt;
    return parseUnsigned<qint32>(fields[4]);
}

std::optional<quint64> parseVmRssKiB(QByteArrayView status)
{
    const std::optional<QByteArrayView> value = statusValue(status, "VmRSS:");
    std::array<QByteArrayView, 3> fields;
    if (!value || splitFields(*value, fields) != 2 || fields[1] != "kB")
        return std::nullopt;
    return parseUnsigned<quint64>(fields[0]);
}

std::optional<double> parseUptime(QByteArrayView text)
{
    std::array<QByteArrayView, 1> fields;
    if (splitFields(text.trimmed(), fields) != 1)
        return std::nullopt;
    const QByteArrayView number = fields[0];
    double value = 0;
    const char *end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

double elapsedSeconds(double uptime, quint64 startTicks, long hz)
{
    if (hz <= 0)
        return 0;
    // ps truncates uptime × hz into an unsigned 64-bit tick count; out-of-range values
    // would make that conversion undefined, so they count as no time at all.
    const double ticks = uptime * static_cast<double>(hz);
    if (!(ticks >= 0 && ticks < 1.8e19))
        return 0;
    const auto bootTicks = static_cast<quint64>(ticks);
    if (bootTicks <= startTicks)
        return 0;
    return static_cast<double>(bootTicks - startTicks) / static_cast<double>(hz);
}

qint64 etimeSeconds(double elapsed)
{
    if (!(elapsed >= 0 && elapsed < 9.2e18))
        return 0;
    return static_cast<qint64>(elapsed);
}

unsigned cpuTenths(quint64 cpuTicks, double elapsed, long hz)
{
    if (hz <= 0)
        return 0;
    // Elapsed seconds back into ticks, through the double as ps does.
    const double life = elapsed * static_cast<double>(hz);
    if (!(life >= 1 && life < 1.8e19))
        return 0;
    const auto jiffies = static_cast<quint64>(life);
    return static_cast<unsigned>(cpuTicks * 1000ULL / jiffies);
}

double cpuPercent(unsigned tenths)
{
    // ps prints "%u" of tenths / 10 above 999, else "%u.%u"; the quotient of the tenths by
    // ten rounds to the same double as reading that text.
    if (tenths > 999U)
        return static_cast<double>(tenths / 10U);
    return static_cast<double>(tenths) / 10.0;
}

std::optional<quint64> parseStatmResidentKiB(QByteArrayView statm, quint64 pageSizeKiB)
{
    const QByteArrayView line = statm.endsWith('\n') ? statm.chopped(1) : statm;
    qsizetype field = 0;
    for (QByteArrayView piece : QLatin1StringView(line).tokenize(u' ')) {
        if (field++ != 1)
            continue;
        bool ok = false;
        const quint64 pages = QByteArrayView(piece.data(), piece.size()).toULongLong(&ok);
        if (!ok || pages > std::numeric_limits<quint64>::max() / std::max<quint64>(pageSizeKiB, 1))
            return std::nullopt;
        return pages * pageSizeKiB;
    }
    return std::nullopt;
}

ProcessStats processStats(const Stat &stat, double uptime, std::optional<quint64> rssKiB, long hz)
{
    const double elapsed = elapsedSeconds(uptime, stat.startTime, hz);
    ProcessStats stats;
    stats.uptimeSeconds = etimeSeconds(elapsed);
    stats.cpuPercent = cpuPercent(cpuTenths(stat.utime + stat.stime, elapsed, hz));
    stats.memoryMB = static_cast<double>(rssKiB.value_or(0)) / 1024.0;
    return stats;
}

} // namespace ProcParsers
