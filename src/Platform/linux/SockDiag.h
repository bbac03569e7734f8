#pragma once

#include <QList>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

// The kernel's socket-diagnostics netlink interface (NETLINK_SOCK_DIAG), asked for the TCP
// sockets in the LISTEN state, as `ss -lt` does. A dump costs well under a millisecond,
// where reading /proc/net/tcp makes the kernel print its whole connection table.
namespace SockDiag {

// One listening socket as the kernel describes it.
struct Socket
{
    int family = 0;                   // AF_INET or AF_INET6
    std::array<quint8, 16> address{}; // network order; an IPv4 address fills the first 4
    quint16 port = 0;                 // host order
    quint64 inode = 0;
    quint32 uid = 0;

    friend bool operator==(const Socket &, const Socket &) = default;
};

enum class ReplyStatus
{
    more,   // the dump goes on in the next datagram
    done,   // NLMSG_DONE seen
    failed, // NLMSG_ERROR, or a datagram that does not hold together
};

struct Reply
{
    QList<Socket> sockets;
    ReplyStatus status = ReplyStatus::more;
};

// One received datagram of an inet_diag dump to the listening sockets it describes.
// Messages of another sequence number (left over from an earlier, abandoned dump) are
// skipped. Pure and total: any bytes give a defined result and nothing is read outside
// `datagram`, whatever its alignment or the lengths it claims.
Reply parseReply(std::span<const quint8> datagram, quint32 sequence);

// Every wait on the socket is bounded by this; the whole dump by a small multiple of it.
inline constexpr std::chrono::milliseconds receiveTimeout{500};

// The listening TCP sockets of one family (AF_INET or AF_INET6) in this network namespace.
// Absent when netlink is refused, the kernel lacks inet_diag, or the dump fails or stalls:
// the caller then reads /proc/net/tcp{,6}.
std::optional<QList<Socket>> listeningSockets(int family);

} // namespace SockDiag
