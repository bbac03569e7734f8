// Asks the kernel for its TCP LISTEN sockets over sock_diag, as SockDiag does, and writes
// every datagram of the reply unchanged to DIR/<family>-<n>.bin, then all of them in one
// buffer to DIR/<family>-all.bin. The seeds of fuzz_netlink_reply.
//
//   capture_netlink DIR
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// main captures IPv4 and then IPv6, and skips the second if the first fails. Each capture opens
// its own socket, sends one dump request and receives until a message in a datagram marks the end,
// saving as it goes. The joined file is written last, and only for a dump that reached that end.
bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes what is still buffered, so a full disk may show only here; fclose comes
    // first so that the file is closed after a short write too.
    return std::fclose(file) == 0 && ok;
}

bool capture(const std::string &dir, int family, const char *name)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    // Zeroes the socket id and any padding as well, which go to the kernel with the rest.
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Process id in the upper 16 bits, 1 in the lower: pid 1234 gives 80871425.
    message.header.nlmsg_seq = static_cast<unsigned>(::getpid()) << 16 | 1;
    message.request.sdiag_family = static_cast<unsigned char>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10; // LISTEN
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        ::close(fd);
        return false;
    }

    std::vector<unsigned char> all;
    std::vector<unsigned char> buffer(64 * 1024);
    bool done = false;
    for (int n = 0; !done && n < 64; ++n) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received <= 0)
            break;
        const std::vector<unsigned char> datagram(buffer.begin(), buffer.begin() + received);
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= datagram.size();) {
            nlmsghdr header;
            std::memcpy(&header, datagram.data() + offset, sizeof header);
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
                done = true;
            // A length below the header size, such as 0, could leave offset where it is and loop
            // forever.
            if (header.nlmsg_len < sizeof header)
                break;
            // Messages start on 4-byte boundaries: a length of 125 moves on by 128.
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
        writeFile(dir + "/" + name + "-" + std::to_string(n) + ".bin", datagram);
        all.insert(all.end(), datagram.begin(), datagram.end());
    }
    ::close(fd);
    return done && writeFile(dir + "/" + name + "-all.bin", all);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_netlink DIR\n");
        return 2;
    }
    const bool ok = capture(argv[1], AF_INET, "inet") && capture(argv[1], AF_INET6, "inet6");
    if (!ok)
        std::fprintf(stderr, "capture_netlink: %s\n", std::strerror(errno));
    return ok ? 0 : 1;
}
