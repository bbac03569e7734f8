/*
 * Checks the parsers that turn /proc text and netlink replies into sockets, ids, sizes and times.
 * Helpers at the top build kernel-shaped lines and messages, and the data slots pair them with the
 * expected result. A second concern is that different sources agree: rendered names go through the
 * port scanner, and computed times and CPU shares are printed the way ps prints them and read back
 * through the process inspector. Malformed input has to end in an empty result, a skipped line or
 * a failed status, never in a made-up value.
 */
#include "Core/PortScanner.h"
#include "Core/ProcessInspector.h"
#include "Platform/linux/ProcParsers.h"
#include "Platform/linux/SockDiag.h"

#include "ListeningFixture.h"
#include <QRandomGenerator>

#include <QtTest>

#include <unistd.h>

#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

// These let optional values be test columns and be fetched by type.
Q_DECLARE_METATYPE(std::optional<ProcParsers::Stat>)
Q_DECLARE_METATYPE(std::optional<quint64>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint32>)

using Inodes = QList<quint64>;

namespace {

// Built messages carry this sequence number unless a test gives another, and parse() asks for it.
// Messages with a different number belong to some other request.
constexpr quint32 ourSequence = 7;

// One netlink message: header, payload, padding to the 4-byte boundary. `claimedLength`
// overrides nlmsg_len to describe a message that lies about its size.
QByteArray netlinkMessage(quint16 type, const QByteArray &payload, quint32 sequence = ourSequence,
                          std::optional<quint32> claimedLength = std::nullopt)
{
    nlmsghdr header{};
    // nlmsg_len counts header and payload but not the padding: the payload "abc" gives 16 + 3 =
    // 19, while the bytes run on to 20.
    header.nlmsg_len = claimedLength.value_or(quint32(sizeof header + payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = sequence;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += payload;
    while (bytes.size() % NLMSG_ALIGNTO)
        bytes += '\0';
    return bytes;
}

// An inet_diag_msg for a socket with the address in network order.
QByteArray diagMessage(int family, int state, const QByteArray &address, quint16 port,
                       quint32 inode, quint32 uid = 1000)
{
    inet_diag_msg message{};
    message.idiag_family = static_cast<quint8>(family);
    message.idiag_state = static_cast<quint8>(state);
    message.id.idiag_sport = htons(port);
    // An IPv4 address fills the first four of the sixteen bytes and the rest stay zero from the
    // initialisation. The minimum keeps a longer array from running into the fields behind.
    std::memcpy(message.id.idiag_src, address.constData(),
                size_t(qMin<qsizetype>(address.size(), 16)));
    message.idiag_uid = uid;
    message.idiag_inode = inode;
    return netlinkMessage(SOCK_DIAG_BY_FAMILY,
                          QByteArray(reinterpret_cast<const char *>(&message), sizeof message));
}

// Ends a dump. The payload is an int: zero when the dump is complete, a negative errno when it
// broke off.
QByteArray doneMessage(int code = 0, quint32 sequence = ourSequence)
{
    return netlinkMessage(NLMSG_DONE,
                          QByteArray(reinterpret_cast<const char *>(&code), sizeof code), sequence);
}

// The length is given because the bytes hold NULs, at which the constructor would otherwise stop.
const QByteArray loopback4("\x7f\x00\x00\x01", 4);
const QByteArray loopback6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

// The span only borrows the bytes, so the datagram has to stay alive and unchanged during the
// call.
SockDiag::Reply parse(const QByteArray &datagram)
{
    return SockDiag::parseReply(
        std::span(reinterpret_cast<const quint8 *>(datagram.constData()), size_t(datagram.size())),
        ourSequence);
}

// Inode numbers stand in for whole sockets in the comparisons. Order and duplicates are kept, so a
// reordered or doubled socket shows up too.
Inodes inodesOf(const QList<SockDiag::Socket> &sockets)
{
    Inodes inodes;
    for (const SockDiag::Socket &socket : sockets)
        inodes.append(socket.inode);
    return inodes;
}

// A line of /proc/net/tcp{,6} as the kernel prints a listening socket.
QByteArray netLine(const char *local, const char *state = "0A", const char *inode = "14834")
{
    // The default state 0A is 10, TCP_LISTEN. The uid is 1000 in each line, which
    // renderedAddresses() relies on.
    return QByteArray("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
           " 1 0000000000000000 100 0 0 10 0\n";
}

const QByteArray tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                             "retrnsmt   uid  timeout inode\n";

// ps's ELAPSED column, [[dd-]hh:]mm:ss.
QString psElapsed(qint64 seconds)
{
    // 200000 seconds give 2 days, 55 % 24 = 7 hours, 3333 % 60 = 33 minutes and 20 seconds:
    // "2-07:33:20". Once there are days the hours are printed even when they are zero, so the text
    // keeps its shape.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    QString text;
    if (days)
        text += QString::asprintf("%lld-", days);
    if (days || hours)
        text += QString::asprintf("%02lld:", hours);
    return text + QString::asprintf("%02lld:%02lld", seconds / 60 % 60, seconds % 60);
}

// ps's %CPU column.
QString psCpu(unsigned tenths)
{
    // The fraction goes away from 1000 tenths on, cut and not rounded: 999 prints as 99.9, 1000
    // and 1009 both as 100.
    return tenths > 999 ? QString::asprintf("%u", tenths / 10)
                        : QString::asprintf("%u.%u", tenths / 10, tenths % 10);
}

} // namespace

class Tst_procparsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void renderedAddresses_data();
    void renderedAddresses();
    void netTcpFiles_data();
    void netTcpFiles();
    void stat_data();
    void stat();
    void tgidAndLastPid_data();
    void tgidAndLastPid();
    void commandLine_data();
    void commandLine();
    void statusIds_data();
    void statusIds();
    void vmRss_data();
    void vmRss();
    void statmResident_data();
    void statmResident();
    void residentSizesAgree();
    void uptime_data();
    void uptime();
    void procpsArithmetic_data();
    void procpsArithmetic();
    void cpuPercentReadsAsPsPrintsIt();
    void netlinkReplies_data();
    void netlinkReplies();
    void netlinkReplyAnyAlignment();
    void netlinkReplyHostileBytes();
};

// A skip in here skips every test of the class, the netlink ones too.
void Tst_procparsers::initTestCase()
{
    // The address columns below are what a little-endian kernel prints.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        QSKIP("fixture lines were captured on a little-endian machine");
}

// The kernel prints each 32-bit word of an address as a number, so on a little-endian machine the
// bytes read backwards: 0100007F is 7F 00 00 01, 127.0.0.1. The port is printed as an ordinary
// number, 0BB8 being 3000. The "local" column says whether the port scanner accepts the rendered
// name as one of its own hosts.
void Tst_procparsers::renderedAddresses_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("local");

    QTest::newRow("IPv4 loopback")
        << AF_INET << netLine("0100007F:0BB8") << "127.0.0.1:3000" << true;
    QTest::newRow("IPv4 wildcard") << AF_INET << netLine("00000000:1F90") << "*:8080" << true;
    QTest::newRow("IPv4 other loopback address")
        << AF_INET << netLine("0200007F:A5A9") << "127.0.0.2:42409" << false;
    QTest::newRow("IPv4 network address")
        << AF_INET << netLine("1401A8C0:0BB8") << "192.168.1.20:3000" << false;
    QTest::newRow("IPv6 wildcard")
        << AF_INET6 << netLine("00000000000000000000000000000000:873B") << "*:34619" << true;
    // The byte order turns around within each of the four words, not across the whole address: the
    // last word 01000000 is 00 00 00 01, which makes this ::1.
    QTest::newRow("IPv6 loopback")
        << AF_INET6 << netLine("00000000000000000000000001000000:8561") << "[::1]:34145" << true;
    // The third word, FFFF0000, is 00 00 FF FF and marks a mapped address; the fourth is
    // 127.0.0.1. It has to be rendered as plain IPv4, or the scanner would see a different host.
    QTest::newRow("IPv4-mapped loopback")
        << AF_INET6 << netLine("0000000000000000FFFF00000100007F:804F") << "127.0.0.1:32847"
        << true;
    QTest::newRow("IPv4-mapped wildcard")
        << AF_INET6 << netLine("0000000000000000FFFF000000000000:9A09") << "*:39433" << true;
    QTest::newRow("IPv6 unique local")
        << AF_INET6 << netLine("000000FD000000000000000002000000:B603") << "[fd00::2]:46595"
        << false;
    QTest::newRow("IPv6 global, compressed")
        << AF_INET6 << netLine("B80D0120000000000000000001000000:01BB") << "[2001:db8::1]:443"
        << false;
    // 000080FE is FE 80 00 00, FF00FC00 is 00 FC 00 FF and 010000FE is FE 00 00 01. The name
    // carries no interface suffix.
    QTest::newRow("IPv6 link-local") << AF_INET6 << netLine("000080FE00000000FF00FC00010000FE:0050")
                                     << "[fe80::fc:ff:fe00:1]:80" << false;
}

void Tst_procparsers::renderedAddresses()
{
    QFETCH(int, family);
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(bool, local);

    // The header line goes in as well and must not count as a socket.
    const QList<SockDiag::Socket> sockets = ProcParsers::parseNetTcp(tcpHeader + line, family);
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(ProcParsers::renderName(sockets[0]), name);
    QCOMPARE(sockets[0].inode, quint64(14834));
    QCOMPARE(sockets[0].uid, quint32(1000));
    // The rendered name feeds the scanner's own host table.
    QCOMPARE(PortScanner::portFromName(ProcParsers::renderName(sockets[0])).has_value(), local);
}

void Tst_procparsers::netTcpFiles_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Inodes>("inodes");

    const QByteArray v4 = "0100007F:0BB8";
    QTest::newRow("empty") << AF_INET << QByteArray() << Inodes{};
    QTest::newRow("header only") << AF_INET << tcpHeader << Inodes{};
    // 5 before 3 shows that the result is not sorted.
    QTest::newRow("listening sockets in file order")
        << AF_INET << tcpHeader + netLine(v4, "0A", "5") + netLine(v4, "0A", "3") << Inodes{5, 3};
    // 01 is an established connection and 06 one in TIME_WAIT; only 0A is listening.
    QTest::newRow("other states are left out")
        << AF_INET
        << tcpHeader + netLine(v4, "01", "1") + netLine(v4, "0A", "2") + netLine(v4, "06", "3")
        << Inodes{2};
    // This text also starts without the header, so the parser can't simply throw away the first
    // line.
    QTest::newRow("lower-case hex")
        << AF_INET6 << netLine("0000000000000000ffff00000100007f:0bb8", "0a", "9") << Inodes{9};
    // Taking off 20 bytes leaves the inode 2 whole, but the line has lost its line feed and must
    // not be trusted.
    QTest::newRow("a truncated last line is dropped")
        << AF_INET << netLine(v4, "0A", "1") + netLine(v4, "0A", "2").chopped(20) << Inodes{1};
    // The 148 may be the start of 14834. Taking it as it stands would point to some other socket.
    QTest::newRow("cut inside the inode number")
        << AF_INET
        << netLine(v4, "0A", "1") + "   1: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 "
                                    "00:00000000 00000000  1000        0 148"
        << Inodes{1};
    // The family fixes the length of the address: 8 hex digits for IPv4, 32 for IPv6. The wrong
    // length drops the line in both directions.
    QTest::newRow("IPv6 address in the IPv4 file")
        << AF_INET << netLine("00000000000000000000000001000000:0BB8", "0A", "1") << Inodes{};
    QTest::newRow("IPv4 address in the IPv6 file")
        << AF_INET6 << netLine(v4, "0A", "1") << Inodes{};
    // In turn: no fields at all, a digit that is not hex, a port of five digits, an empty port, no
    // colon, a state of one digit, a negative inode, an inode with a letter, a line that ends
    // after the address, and an empty line. Each is dropped alone, and reading goes on to inode
    // 10.
    QTest::newRow("malformed lines between good ones")
        << AF_INET
        << netLine(v4, "0A", "1") + "garbage\n" + netLine("0100007G:0BB8", "0A", "2") +
               netLine("0100007F:10BB8", "0A", "3") + netLine("0100007F:", "0A", "4") +
               netLine("0100007F0BB8", "0A", "5") + netLine(v4, "A", "6") +
               netLine(v4, "0A", "-7") + netLine(v4, "0A", "x8") + "   9: 0100007F:0BB8\n" + "\n" +
               netLine(v4, "0A", "10")
        << Inodes{1, 10};
    // 23 digits exceed the 20 that a 64-bit number can have. The line is dropped and the value
    // neither wraps nor saturates.
    QTest::newRow("inode beyond 64 bits")
        << AF_INET << netLine(v4, "0A", "99999999999999999999999") << Inodes{};
    QTest::newRow("unknown family") << AF_UNIX << netLine(v4) << Inodes{};
}

void Tst_procparsers::netTcpFiles()
{
    QFETCH(int, family);
    QFETCH(QByteArray, text);
    QFETCH(Inodes, inodes);
    QCOMPARE(inodesOf(ProcParsers::parseNetTcp(text, family)), inodes);
}

void Tst_procparsers::stat_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<ProcParsers::Stat>>("stat");

    // Fields 4, 5, 14, 15 and 22 (ppid, pgrp, utime, stime, starttime) are 1, 2, 11, 22 and
    // 3333 throughout.
    const QByteArray tail =
        " S 1 2 3 4 5 6 7 8 9 10 11 22 0 0 20 0 1 0 3333 1000 200 18446744073709551615\n";
    // The initialiser follows the member order of Stat: comm, state, utime, stime, starttime,
    // ppid, pgrp. Reordering the struct would break this without an error wherever the types still
    // fit.
    const auto stat = [](const char *comm, char state = 'S') {
        return std::optional(ProcParsers::Stat{comm, state, 11, 22, 3333, 1, 2});
    };
    QTest::newRow("plain") << "4242 (node)" + tail << stat("node");
    QTest::newRow("comm with spaces") << "4242 (my dev server)" + tail << stat("my dev server");
    // The name ends at the last closing parenthesis of the line, not at the first.
    QTest::newRow("comm with parentheses") << "4242 ((sd-pam))" + tail << stat("(sd-pam)");
    // Cut at the first parenthesis, this would parse well and give state R and 99 ticks. Only the
    // last one leads to the real fields, with 11 and 22.
    QTest::newRow("comm that mimics the fields")
        << "4242 (x) R 1 2 3 4 5 6 7 8 9 10 99 99 0 0 20 0 1 0 99)" + tail
        << stat("x) R 1 2 3 4 5 6 7 8 9 10 99 99 0 0 20 0 1 0 99");
    QTest::newRow("empty comm") << "4242 ()" + tail << stat("");
    // starttime is the last field that is needed, so a line may stop there.
    QTest::newRow("ends right after starttime")
        << QByteArray("1 (init) Z 1 2 3 4 5 6 7 8 9 10 11 22 0 0 20 0 1 0 3333\n")
        << stat("init", 'Z');

    const std::optional<ProcParsers::Stat> none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("no closing parenthesis") << QByteArray("4242 (node S 1 2 3") << none;
    // Both parentheses are present, but the last closing one comes before the opening one, which
    // would give a name of negative length.
    QTest::newRow("parentheses reversed") << ")4242 (node" + tail << none;
    QTest::newRow("cut before starttime")
        << QByteArray("4242 (node) S 1 2 3 4 5 6 7 8 9 10 11 22 0 0 20 0 1 0") << none;
    QTest::newRow("utime not a number")
        << QByteArray("4242 (node) S 1 2 3 4 5 6 7 8 9 10 1x 22 0 0 20 0 1 0 3333 1") << none;
    QTest::newRow("negative starttime")
        << QByteArray("4242 (node) S 1 2 3 4 5 6 7 8 9 10 11 22 0 0 20 0 1 0 -3333 1") << none;
    // sliced(2) takes the " S" off the tail, so the line reads "4242 (node) SS 1 2 3" and only the
    // state is wrong.
    QTest::newRow("state of two letters") << "4242 (node) SS" + tail.sliced(2) << none;
    QTest::newRow("parent not a number")
        << QByteArray("4242 (node) S x 2 3 4 5 6 7 8 9 10 11 22 0 0 20 0 1 0 3333 1") << none;
}

void Tst_procparsers::stat()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<ProcParsers::Stat>, stat);

    const std::optional<ProcParsers::Stat> parsed = ProcParsers::parseStat(text);
    // Presence is compared first, because the fields below are read through both optionals. If
    // both are empty, the test is over.
    QCOMPARE(parsed.has_value(), stat.has_value());
    if (!stat)
        return;
    QCOMPARE(parsed->comm, stat->comm);
    QCOMPARE(parsed->state, stat->state);
    QCOMPARE(parsed->ppid, stat->ppid);
    QCOMPARE(parsed->pgrp, stat->pgrp);
    QCOMPARE(parsed->utime, stat->utime);
    QCOMPARE(parsed->stime, stat->stime);
    QCOMPARE(parsed->startTime, stat->startTime);
}

void Tst_procparsers::tgidAndLastPid_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<std::optional<qint32>>("tgid");
    QTest::addColumn<QByteArray>("loadavg");
    QTest::addColumn<std::optional<qint32>>("lastPid");

    const std::optional<qint32> none;
    // The last pid is the fifth word of loadavg. The two parsers are independent and merely share
    // their rows.
    QTest::newRow("as the kernel writes them")
        << QByteArray("Name:\tnode\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nNgid:\t0\n")
        << std::optional<qint32>(4242) << QByteArray("0.20 0.18 0.12 1/80 11206\n")
        << std::optional<qint32>(11206);
    QTest::newRow("missing") << QByteArray("Name:\tnode\n") << none << QByteArray("0.20 0.18\n")
                             << none;
    QTest::newRow("not numbers") << QByteArray("Tgid:\t-1\n") << none
                                 << QByteArray("0.20 0.18 0.12 1/80 11x06\n") << none;
    // The numbers in front are good, but the line does not have the expected form, and a good
    // start is not enough.
    QTest::newRow("extra words") << QByteArray("Tgid:\t1 2\n") << none
                                 << QByteArray("0.20 0.18 0.12 1/80 11206 7\n") << none;
}

void Tst_procparsers::tgidAndLastPid()
{
    QFETCH(QByteArray, status);
    QFETCH(std::optional<qint32>, tgid);
    QFETCH(QByteArray, loadavg);
    QFETCH(std::optional<qint32>, lastPid);
    QCOMPARE(ProcParsers::parseTgid(status), tgid);
    QCOMPARE(ProcParsers::parseLastPid(loadavg), lastPid);
}

void Tst_procparsers::commandLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("arguments");
    // "|" stands for the NUL that ends each argument.
    const auto nuls = [](const char *text) { return QByteArray(text).replace('|', '\0'); };

    QTest::newRow("every argument ends in a NUL")
        << nuls("node|server.js|") << QList<QByteArray>{"node", "server.js"};
    // Each NUL ends an argument, so the second one in a row ends an empty argument that was really
    // passed.
    QTest::newRow("a real trailing empty argument")
        << nuls("printf|%s||") << QList<QByteArray>{"printf", "%s", ""};
    QTest::newRow("empty arguments between") << nuls("a||b|") << QList<QByteArray>{"a", "", "b"};
    // Node's process.title over the arguments it was started with, the rest blanked.
    QTest::newRow("npm's title") << nuls("npm run dev||||||||")
                                 << QList<QByteArray>{"npm", "run", "dev"};
    // Arguments are split at spaces when the first one holds spaces and nothing but blanked, empty
    // ones follow: that is how a process looks after writing a title over its arguments. The next
    // rows each lack one part of this.
    QTest::newRow("a title with a version in parentheses")
        << nuls("next-server (v16.4.3)||||") << QList<QByteArray>{"next-server", "(v16.4.3)"};
    QTest::newRow("one argument with spaces is a path, not a title")
        << nuls("/home/u/my app/server|") << QList<QByteArray>{"/home/u/my app/server"};
    // The non-empty "--dev" shows that these are real arguments, so the path keeps its space and
    // the empty argument at the end stays.
    QTest::newRow("spaces in the first and a real argument after")
        << nuls("/opt/my app/run|--dev||") << QList<QByteArray>{"/opt/my app/run", "--dev", ""};
    // Without any NUL there are no blanked arguments either, so the text stays in one piece.
    QTest::newRow("a title cut short without its NUL")
        << QByteArray("setproctitle text") << QList<QByteArray>{"setproctitle text"};
    QTest::newRow("nothing: a kernel thread or a zombie") << QByteArray() << QList<QByteArray>{};
}

void Tst_procparsers::commandLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, arguments);
    QCOMPARE(ProcParsers::parseCommandLine(text), arguments);
}

void Tst_procparsers::statusIds_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<qint32>("namespacePid");

    const QByteArray head("Name:\tnode\nTgid:\t4242\nPid:\t4242\n");
    // NSpid lists the pid in each namespace from the outermost to the innermost. With a single
    // entry, that is the pid itself.
    QTest::newRow("the root namespace") << head + "Uid:\t1000\t1000\t1000\t1000\nNSpid:\t4242\n"
                                        << true << 1000u << 4242;
    QTest::newRow("init of a nested namespace") << head + "Uid:\t0\t0\t0\t0\nNSpid:\t4242\t1\n"
                                                << true << 0u << 1;
    // The uid is the first of the four numbers, the real one, and not the effective 0 behind it.
    // The pid is the last entry, 3.
    QTest::newRow("two levels down") << head + "Uid:\t1000\t0\t0\t0\nNSpid:\t4242\t17\t3\n"
                                     << true << 1000u << 3;
    // Without the line, the pid seen from outside takes its place.
    QTest::newRow("an old kernel without NSpid") << head + "Uid:\t7\t7\t7\t7\n"
                                                 << true << 7u << 4242;
    QTest::newRow("no Uid line") << head + "NSpid:\t4242\t1\n" << false << 0u << 0;
    // A broken NSpid makes the whole result invalid; falling back to 4242 is only for a line that
    // is not there. The zeros in the invalid rows are fillers and are not compared.
    QTest::newRow("NSpid not a number") << head + "Uid:\t0\t0\t0\t0\nNSpid:\t4242\tx\n"
                                        << false << 0u << 0;
}

void Tst_procparsers::statusIds()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, valid);
    QFETCH(quint32, uid);
    QFETCH(qint32, namespacePid);
    const std::optional<ProcParsers::StatusIds> ids = ProcParsers::parseStatusIds(status);
    QCOMPARE(ids.has_value(), valid);
    if (!ids)
        return;
    QCOMPARE(ids->uid, uid);
    QCOMPARE(ids->namespacePid, namespacePid);
}

void Tst_procparsers::vmRss_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<std::optional<quint64>>("kib");

    const std::optional<quint64> none;
    // VmHWM comes first and also holds a size in kB, so the key has to match exactly.
    QTest::newRow("typical")
        << QByteArray("Name:\tnode\nVmHWM:\t   99999 kB\nVmRSS:\t   54321 kB\nRssAnon:\t 1 kB\n")
        << std::optional<quint64>(54321);
    QTest::newRow("last line without line feed")
        << QByteArray("Name:\tnode\nVmRSS:\t 12 kB") << std::optional<quint64>(12);
    QTest::newRow("kernel thread has none") << QByteArray("Name:\tkthreadd\nState:\tS\n") << none;
    QTest::newRow("not a number") << QByteArray("VmRSS:\t lots kB\n") << none;
    QTest::newRow("unit missing") << QByteArray("VmRSS:\t 12\n") << none;
    // The key counts only at the start of a line; a process may have any name, this one included.
    QTest::newRow("key inside another line") << QByteArray("Name:\tVmRSS: 5 kB\n") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void Tst_procparsers::vmRss()
{
    QFETCH(QByteArray, status);
    QFETCH(std::optional<quint64>, kib);
    QCOMPARE(ProcParsers::parseVmRssKiB(status), kib);
}

void Tst_procparsers::statmResident_data()
{
    QTest::addColumn<QByteArray>("statm");
    QTest::addColumn<std::optional<quint64>>("kib");

    const std::optional<quint64> none;
    // The second field counts resident pages: 452 pages of 4 KiB are 1808 KiB.
    QTest::newRow("typical") << QByteArray("2778 452 380 7 0 148 0\n")
                             << std::optional<quint64>(1808);
    // Zero is an answer here, unlike the empty result for text that can't be read.
    QTest::newRow("zombie has no pages")
        << QByteArray("0 0 0 0 0 0 0\n") << std::optional<quint64>(0);
    QTest::newRow("one field only") << QByteArray("2778\n") << none;
    QTest::newRow("not a number") << QByteArray("2778 x 380\n") << none;
    // The page count itself still fits into 64 bits, but times 4 it does not. The result must be
    // none and not a wrapped product.
    QTest::newRow("overflowing") << QByteArray("1 18446744073709551615 0\n") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void Tst_procparsers::statmResident()
{
    QFETCH(QByteArray, statm);
    QFETCH(std::optional<quint64>, kib);
    QCOMPARE(ProcParsers::parseStatmResidentKiB(statm, 4), kib);
}

void Tst_procparsers::residentSizesAgree()
{
    // The live source reads statm, fixture trees read VmRSS: both must say the same. An idle
    // process of our own keeps still while both are read.
    ListeningFixture::Options options;
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    const auto idle = ListeningFixture::start(options);
    QVERIFY(idle);
    const QString proc = QStringLiteral("/proc/%1/").arg(idle->pid());
    // The page size depends on the machine: 4096 bytes give 4.
    const quint64 pageKiB = static_cast<quint64>(::sysconf(_SC_PAGESIZE)) / 1024;
    // Opens the file again each time, so every attempt sees current numbers. If the process is
    // gone the text is empty, and both parsers then answer none.
    auto read = [&](const QString &name) {
        QFile file(proc + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The kernel batches its resident-size counters, so a process that has only just gone
    // idle may still move between the two reads: a few tries, and they must meet.
    std::optional<quint64> fromStatm;
    std::optional<quint64> fromStatus;
    for (int attempt = 0; attempt < 20; ++attempt) {
        fromStatm = ProcParsers::parseStatmResidentKiB(read(QStringLiteral("statm")), pageKiB);
        fromStatus = ProcParsers::parseVmRssKiB(read(QStringLiteral("status")));
        // Two empty optionals are equal as well, so without the first condition a failed read
        // would pass for agreement.
        if (fromStatm && fromStatm == fromStatus)
            break;
        // Twenty attempts with this pause allow the counters about one second to settle.
        QTest::qWait(50);
    }
    QVERIFY(fromStatm.has_value());
    QCOMPARE(fromStatm, fromStatus);
}

void Tst_procparsers::uptime_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<double>>("seconds");

    const std::optional<double> none;
    QTest::newRow("typical") << QByteArray("35123.45 540000.12\n") << std::optional(35123.45);
    QTest::newRow("uptime only") << QByteArray("7.00") << std::optional(7.0);
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("not a number") << QByteArray("soon 1.0\n") << none;
    QTest::newRow("negative") << QByteArray("-1.00 1.00\n") << none;
    // A general number parser accepts "inf", so the parser has to turn it down itself.
    QTest::newRow("infinite") << QByteArray("inf 1.00\n") << none;
    QTest::newRow("decimal comma") << QByteArray("1,5 1.00\n") << none;
}

void Tst_procparsers::uptime()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<double>, seconds);
    QCOMPARE(ProcParsers::parseUptime(text), seconds);
}

// The first row traced: 1000.00 s are 100000 ticks since boot, less 99879 at the start leaves 121
// ticks of life. That is 1.21 s, printed 00:01, and 74 / 121 is 61.15…%, cut to 61.1 where
// rounding would give 61.2.
void Tst_procparsers::procpsArithmetic_data()
{
    QTest::addColumn<double>("uptime");
    QTest::addColumn<quint64>("startTicks");
    QTest::addColumn<quint64>("cpuTicks");
    QTest::addColumn<QString>("psColumns"); // ELAPSED and %CPU as ps prints them, at 100 Hz

    // Measured against ps: 74 ticks of CPU over 1.21 s of life.
    QTest::newRow("young and busy") << 1000.00 << quint64(99879) << quint64(74) << "00:01 61.1";
    QTest::newRow("idle") << 5000.00 << quint64(100) << quint64(0) << "01:23:19 0.0";
    // 2 ticks of 10000 are 0.02%, less than one tenth.
    QTest::newRow("tenths are truncated") << 100.00 << quint64(0) << quint64(2) << "01:40 0.0";
    // 0.29 × 100 is 28.999…, so ps counts 28 ticks of life, not 29.
    QTest::newRow("boot ticks truncated as ps does")
        << 0.29 << quint64(0) << quint64(14) << "00:00 50.0";
    // 250 ticks of CPU in 100 ticks of life: more than one core was busy, and the share is not
    // capped at 100.
    QTest::newRow("several cores, whole percent")
        << 10.00 << quint64(900) << quint64(250) << "00:01 250";
    QTest::newRow("just below the whole-percent form")
        << 10.00 << quint64(0) << quint64(999) << "00:10 99.9";
    // 12.34 s are tick 1234, so the life is zero ticks long and must not become a divisor.
    QTest::newRow("started this tick") << 12.34 << quint64(1234) << quint64(3) << "00:00 0.0";
    // 1234 - 5000 would wrap around in unsigned arithmetic and give an enormous age. The life has
    // to be held at zero.
    QTest::newRow("start after boot ticks") << 12.34 << quint64(5000) << quint64(3) << "00:00 0.0";
    QTest::newRow("days") << 200000.00 << quint64(0) << quint64(100) << "2-07:33:20 0.0";
}

void Tst_procparsers::procpsArithmetic()
{
    QFETCH(double, uptime);
    QFETCH(quint64, startTicks);
    QFETCH(quint64, cpuTicks);
    QFETCH(QString, psColumns);

    // All CPU time goes in as utime and none as stime, as only the sum matters here. The call then
    // passes 2048 KiB of resident memory and 100 ticks per second.
    const ProcParsers::Stat stat{"node", 'S', cpuTicks, 0, startTicks};
    const ProcessStats stats = ProcParsers::processStats(stat, uptime, 2048, 100);
    const double elapsed = ProcParsers::elapsedSeconds(uptime, startTicks, 100);
    // Puts the separate steps together to the text ps would show, so a mistake in the truncation
    // shows up as a different character.
    const QString printed = psElapsed(ProcParsers::etimeSeconds(elapsed)) + u' ' +
                            psCpu(ProcParsers::cpuTenths(cpuTicks, elapsed, 100));
    QCOMPARE(printed, psColumns);
    // And the same values as the tools source reads from that text.
    const std::optional<ProcessStats> fromPs =
        ProcessInspector::parseStats(psColumns + QStringLiteral(" 2048"));
    QVERIFY(fromPs);
    // The memory figure is 2048 on both sides, so the comparison comes down to the elapsed time
    // and the CPU share.
    QCOMPARE(stats, *fromPs);
}

// Goes through every tenth from 0 to 20000%. From 1000 tenths on psCpu() leaves out the fraction,
// so cpuPercent() has to drop it as well: 1009 must give 100, not 100.9.
void Tst_procparsers::cpuPercentReadsAsPsPrintsIt()
{
    // Exact equality of doubles: the parity of the two sources depends on it.
    for (unsigned tenths = 0; tenths <= 200000; ++tenths) {
        const double fromText = ProcessInspector::parseStats(QStringLiteral("00:01 ") +
                                                             psCpu(tenths) + QStringLiteral(" 0"))
                                    .value_or(ProcessStats{})
                                    .cpuPercent;
        // Compared with != because QCOMPARE lets doubles differ slightly. The message prints 17
        // significant digits, enough to tell any two doubles apart.
        if (ProcParsers::cpuPercent(tenths) != fromText)
            QFAIL(qPrintable(QStringLiteral("tenths %1: %2 != %3")
                                 .arg(tenths)
                                 .arg(ProcParsers::cpuPercent(tenths), 0, 'g', 17)
                                 .arg(fromText, 0, 'g', 17)));
    }
}

void Tst_procparsers::netlinkReplies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("status");
    QTest::addColumn<Inodes>("inodes");

    // The status travels as an int, so the enum needs no metatype of its own.
    const int more = int(SockDiag::ReplyStatus::more);
    const int done = int(SockDiag::ReplyStatus::done);
    const int failed = int(SockDiag::ReplyStatus::failed);
    const QByteArray v4 = diagMessage(AF_INET, 10, loopback4, 3000, 41);
    const QByteArray v6 = diagMessage(AF_INET6, 10, loopback6, 5173, 42);

    // No message means no end either: the caller has to go on receiving.
    QTest::newRow("empty datagram") << QByteArray() << more << Inodes{};
    QTest::newRow("sockets, dump goes on") << v4 + v6 << more << Inodes{41, 42};
    QTest::newRow("sockets and the end") << v4 + v6 + doneMessage() << done << Inodes{41, 42};
    QTest::newRow("end only") << doneMessage() << done << Inodes{};
    // An end that brings no code counts as success.
    QTest::newRow("end without a code") << netlinkMessage(NLMSG_DONE, {}) << done << Inodes{};
    // The code is a negative errno, so the dump is incomplete. The socket read before it is still
    // handed over, and the status tells that more may be missing.
    QTest::newRow("dump failed midway") << v4 + doneMessage(-EINTR) << failed << Inodes{41};
    // The payload begins with the error number, which reads as -1 from the 0xff bytes.
    QTest::newRow("error message")
        << netlinkMessage(NLMSG_ERROR, QByteArray(20, '\xff')) << failed << Inodes{};
    QTest::newRow("messages after the end are not read")
        << v4 + doneMessage() + v6 << done << Inodes{41};
    // Both the socket and the end belong to sequence 99. If that end were obeyed, the status would
    // be done and inode 42 would be lost.
    QTest::newRow("other sequence skipped")
        << netlinkMessage(SOCK_DIAG_BY_FAMILY, QByteArray(72, '\0'), 99) + doneMessage(0, 99) + v6
        << more << Inodes{42};
    QTest::newRow("non-listening state skipped")
        << diagMessage(AF_INET, 1, loopback4, 3000, 43) + v4 << more << Inodes{41};
    QTest::newRow("unknown family skipped")
        << diagMessage(AF_UNIX, 10, loopback4, 3000, 44) + v6 << more << Inodes{42};
    QTest::newRow("no-op skipped") << netlinkMessage(NLMSG_NOOP, "abc") + v4 << more << Inodes{41};
    // 8 bytes where an inet_diag_msg takes 72. Unlike an unknown type or family, this is damage,
    // so the reply fails.
    QTest::newRow("payload too short for a socket")
        << v4 + netlinkMessage(SOCK_DIAG_BY_FAMILY, QByteArray(8, '\0')) << failed << Inodes{41};
    // The message claims 4096 bytes but brings 16 + 72 = 88, so following its length would read
    // past the datagram.
    QTest::newRow("length beyond the datagram")
        << v4 + netlinkMessage(SOCK_DIAG_BY_FAMILY, QByteArray(72, '\0'), ourSequence, 4096)
        << failed << Inodes{41};
    QTest::newRow("length shorter than a header")
        << netlinkMessage(SOCK_DIAG_BY_FAMILY, {}, ourSequence, 3) << failed << Inodes{};
    // A step of zero would leave the parser at the same message for ever.
    QTest::newRow("length of zero")
        << netlinkMessage(SOCK_DIAG_BY_FAMILY, {}, ourSequence, 0) << failed << Inodes{};
    // A header takes 16 bytes, so 15 can't start a message. They are passed over and do not make
    // the reply fail.
    QTest::newRow("trailing bytes shorter than a header")
        << v4 + QByteArray(15, '\x42') << more << Inodes{41};
    // The message is 17 bytes long and would be padded to 20, but the datagram ends right after
    // 17. Stepping by the padded length would overshoot the end, so the remaining size must not be
    // reduced below zero.
    QTest::newRow("last message without its padding")
        << v4 + netlinkMessage(NLMSG_NOOP, "a").chopped(3) << more << Inodes{41};
    // The second message still claims 88 bytes while 78 are left.
    QTest::newRow("truncated inside a socket") << v4 + v6.chopped(10) << failed << Inodes{41};
}

void Tst_procparsers::netlinkReplies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, status);
    QFETCH(Inodes, inodes);

    const SockDiag::Reply reply = parse(datagram);
    QCOMPARE(int(reply.status), status);
    QCOMPARE(inodesOf(reply.sockets), inodes);
}

// Lets the same datagram begin at eight successive offsets, so that its headers and fields lie off
// their natural alignment in most of them. The result must not depend on where the receive buffer
// happens to lie.
void Tst_procparsers::netlinkReplyAnyAlignment()
{
    const QByteArray datagram = diagMessage(AF_INET, 10, loopback4, 3000, 41) +
                                diagMessage(AF_INET6, 10, loopback6, 5173, 42) + doneMessage();
    for (int shift = 0; shift < 8; ++shift) {
        const QByteArray shifted = QByteArray(shift, '\0') + datagram;
        const SockDiag::Reply reply = SockDiag::parseReply(
            std::span(reinterpret_cast<const quint8 *>(shifted.constData()) + shift,
                      size_t(datagram.size())),
            ourSequence);
        QCOMPARE(reply.status, SockDiag::ReplyStatus::done);
        QCOMPARE(reply.sockets.size(), 2);
        // The rendered names cover family, address and port in one go, with the sockets in the
        // order they were sent.
        QCOMPARE(ProcParsers::renderName(reply.sockets[0]), QStringLiteral("127.0.0.1:3000"));
        QCOMPARE(ProcParsers::renderName(reply.sockets[1]), QStringLiteral("[::1]:5173"));
        QCOMPARE(reply.sockets[1].uid, quint32(1000));
    }
}

void Tst_procparsers::netlinkReplyHostileBytes()
{
    // Random bytes and random damage to a good datagram: a defined answer every time, and
    // (under ASan) no read outside the buffer. Each case gets a buffer of its exact size.
    QRandomGenerator random(20240611);
    const QByteArray good = diagMessage(AF_INET, 10, loopback4, 3000, 41) +
                            diagMessage(AF_INET6, 10, loopback6, 5173, 42) + doneMessage();
    // Odd rounds damage the good datagram and even rounds are pure noise. The seed is fixed, so a
    // failing round comes back on the next run.
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        if (round % 2) {
            // bounded() leaves out its upper limit, so the + 1 allows the whole datagram of 88 +
            // 88 + 20 = 196 bytes as well as every shorter start of it, down to nothing.
            bytes = good.first(random.bounded(good.size() + 1));
            // Overwrites one to five bytes, and a new value may happen to equal the old one. An
            // empty array has no byte to overwrite.
            for (int flips = random.bounded(1, 6); flips > 0 && !bytes.isEmpty(); --flips)
                bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        } else {
            bytes.resize(random.bounded(200));
            for (char &c : bytes)
                c = char(random.bounded(256));
            if (bytes.size() >= 8 && random.bounded(2))
                std::memcpy(bytes.data() + 8, &ourSequence, 4); // reach the message bodies
        }
        const std::unique_ptr<quint8[]> exact(new quint8[size_t(bytes.size()) + 1]);
        std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
        const SockDiag::Reply reply =
            SockDiag::parseReply(std::span(exact.get(), size_t(bytes.size())), ourSequence);
        // Each socket uses up at least one inet_diag_msg of 72 bytes, so 196 bytes can yield two
        // at most. More would mean that some bytes were read twice.
        QVERIFY(reply.sockets.size() <= bytes.size() / qsizetype(sizeof(inet_diag_msg)));
        // The family byte may be random too, but no other family may reach the callers.
        for (const SockDiag::Socket &socket : reply.sockets)
            QVERIFY(socket.family == AF_INET || socket.family == AF_INET6);
    }
}

// The parsers need no display, so the main function creates a QCoreApplication only.
QTEST_GUILESS_MAIN(Tst_procparsers)
#include "tst_procparsers.moc"
