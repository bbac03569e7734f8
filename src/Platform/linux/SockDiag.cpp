/*
 * Asks the kernel over netlink for its listening TCP sockets and turns the binary answer into
 * Socket values. listeningSockets opens a netlink socket for the call, sends one dump request
 * stamped with a new sequence number, and passes the datagrams it receives to parseReply,
 * gathering sockets until that reports done or failed. A failure on the way discards what was
 * gathered, so the caller gets the whole list or nothing. Only the sequence counter outlives a
 * call.
 */
#include "Platform/linux/SockDiag.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace SockDiag {

namespace {

// The kernel's TCP state number for LISTEN (include/net/tcp_states.h).
constexpr int tcpListen = 10;

// Rounds up to a multiple of NLMSG_ALIGNTO, which is 4: 17 gives (17 + 3) & ~3 = 20, and 20 stays
// 20.
constexpr size_t alignedLength(size_t length)
{
    return (length + NLMSG_ALIGNTO - 1) & ~size_t(NLMSG_ALIGNTO - 1);
}

constexpr size_t headerLength = alignedLength(sizeof(nlmsghdr));

// Dumps are sent in datagrams of up to about 32 KiB; a larger buffer never truncates one.
constexpr size_t receiveBufferSize = 64 * 1024;

// Reads a T from any offset: the datagram may be unaligned (a fuzzer's buffer, for one).
template<typename T>
T load(const quint8 *at)
{
    // The caller must have checked that sizeof(T) bytes remain at this address.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Closes the descriptor on every way out of listeningSockets. A copy would close it a second time,
// so keep it in one place.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Starts from the process id in the upper half, so process 5 first gets 5 × 65536 + 1 = 327681.
// The atomic increment gives concurrent callers different numbers.
quint32 nextSequence()
{
    static std::atomic<quint32> sequence{static_cast<quint32>(::getpid()) << 16};
    return ++sequence;
}

bool sendDumpRequest(int fd, int family, quint32 sequence)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    // Clears padding and unset fields too, since the struct goes to the kernel as raw bytes.
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<quint8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A bit mask indexed by state number: 1 << 10 selects LISTEN alone.
    message.request.idiag_states = 1u << tcpListen;

    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(fd, &message, sizeof message, 0,
                                      reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
        if (sent == static_cast<ssize_t>(sizeof message))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

} // namespace

// The status stays `more` when the datagram ends without a closing message, as an empty one does.
// On failure the sockets read so far remain in the reply, and listeningSockets drops them.
Reply parseReply(std::span<const quint8> datagram, quint32 sequence)
{
    Reply reply;
    const quint8 *const data = datagram.data();
    const size_t size = datagram.size();
    size_t offset = 0;
    // offset never passes size, so this unsigned subtraction cannot wrap.
    while (size - offset >= sizeof(nlmsghdr)) {
        const nlmsghdr header = load<nlmsghdr>(data + offset);
        const size_t length = header.nlmsg_len;
        // Must come before length is used: a length of 0 would never advance the loop, and one
        // beyond the remaining bytes would lead reads past the datagram.
        if (length < sizeof(nlmsghdr) || length > size - offset) {
            reply.status = ReplyStatus::failed;
            return reply;
        }
        if (header.nlmsg_seq == sequence) {
            const quint8 *const payload = data + offset + std::min(headerLength, length);
            const size_t payloadLength = length - std::min(headerLength, length);
            if (header.nlmsg_type == NLMSG_DONE) {
                // A dump that failed midway ends with a negative error code here.
                if (payloadLength >= sizeof(int) && load<int>(payload) < 0)
                    reply.status = ReplyStatus::failed;
                else
                    reply.status = ReplyStatus::done;
                return reply;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                reply.status = ReplyStatus::failed;
                return reply;
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                if (payloadLength < sizeof(inet_diag_msg)) {
                    reply.status = ReplyStatus::failed;
                    return reply;
                }
                const inet_diag_msg message = load<inet_diag_msg>(payload);
                const int family = message.idiag_family;
                // The request already asked for LISTEN, but the bytes are not taken on trust; the
                // family also decides how much of the address is copied.
                if (message.idiag_state == tcpListen && (family == AF_INET || family == AF_INET6)) {
                    Socket socket;
                    socket.family = family;
                    // For IPv4 the other 12 bytes stay zero, so equal sockets compare equal.
                    const size_t addressLength = family == AF_INET ? 4 : 16;
                    std::memcpy(socket.address.data(), message.id.idiag_src, addressLength);
                    socket.port = ntohs(message.id.idiag_sport);
                    socket.inode = message.idiag_inode;
                    socket.uid = message.idiag_uid;
                    reply.sockets.append(socket);
                }
            }
            // NLMSG_NOOP and anything newer carry nothing for us.
        }
        // The last message may come without its padding: with length 18 and 18 bytes left, the
        // aligned 20 would overshoot, so the step is capped at 18 and the loop ends.
        offset += std::min(alignedLength(length), size - offset);
    }
    return reply;
}

std::optional<QList<Socket>> listeningSockets(int family)
{
    if (family != AF_INET && family != AF_INET6)
        return std::nullopt;
    FileDescriptor socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (socket.fd < 0)
        return std::nullopt;

    // timeval needs its microseconds below one million, hence the split: 500 ms becomes 0 s and
    // 500000 µs.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(receiveTimeout).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(micros / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        return std::nullopt;

    const quint32 sequence = nextSequence();
    if (!sendDumpRequest(socket.fd, family, sequence))
        return std::nullopt;

    // Each receive is bounded by the time-out; a kernel that keeps sending without ever
    // ending the dump is bounded by the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 4 * receiveTimeout;
    const std::unique_ptr<quint8[]> buffer(new quint8[receiveBufferSize]);
    QList<Socket> sockets;
    for (;;) {
        // Checked only between receives, so a receive begun just before the 2 s deadline can add
        // its own 500 ms.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_TRUNC makes the call report the datagram's real length, so a truncated one
        // is seen rather than parsed as a short dump.
        const ssize_t received = ::recvfrom(socket.fd, buffer.get(), receiveBufferSize, MSG_TRUNC,
                                            reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt; // time-out or refusal
        }
        if (received == 0 || static_cast<size_t>(received) > receiveBufferSize)
            return std::nullopt;
        if (sender.nl_pid != 0)
            continue; // only the kernel answers a dump
        Reply reply = parseReply(
            std::span<const quint8>(buffer.get(), static_cast<size_t>(received)), sequence);
        // Taken before the status is examined, because the datagram that ends the dump may carry
        // sockets as well.
        sockets.append(std::move(reply.sockets));
        if (reply.status == ReplyStatus::done)
            return sockets;
        if (reply.status == ReplyStatus::failed)
            return std::nullopt;
    }
}

} // namespace SockDiag
