// /proc/net/tcp and /proc/net/tcp6 as the kernel prints them, and each socket found there
// rendered as lsof would name it.
#include "Platform/linux/ProcParsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(data, static_cast<qsizetype>(size));
    for (const int family : {AF_INET, AF_INET6}) {
        for (const SockDiag::Socket &socket : ProcParsers::parseNetTcp(text, family)) {
            if (socket.family != family || ProcParsers::renderName(socket).isEmpty())
                std::abort();
        }
    }
    return 0;
}
