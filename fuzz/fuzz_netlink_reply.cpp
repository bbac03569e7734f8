// One datagram of a sock_diag dump. The sequence number the parser expects is taken from the
// first message, so that real replies in the corpus reach the socket records; a second pass
// with another number checks that foreign messages are skipped.
#include "Platform/linux/ProcParsers.h"
#include "Platform/linux/SockDiag.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <linux/netlink.h>
#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const quint8> datagram(data, size);
    quint32 sequence = 0;
    if (size >= sizeof(nlmsghdr))
        std::memcpy(&sequence, data + offsetof(nlmsghdr, nlmsg_seq), sizeof sequence);

    const SockDiag::Reply reply = SockDiag::parseReply(datagram, sequence);
    for (const SockDiag::Socket &socket : reply.sockets) {
        if (socket.family != AF_INET && socket.family != AF_INET6)
            std::abort();
        (void)ProcParsers::renderName(socket);
    }
    (void)SockDiag::parseReply(datagram, sequence + 1);
    return 0;
}
