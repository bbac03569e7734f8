/* Runs one test in a network namespace of its own, where only its loopback is up, so that
 * the scanner and the app under test see the test's own listeners and nothing else on the
 * machine. Making a namespace takes CAP_SYS_ADMIN (root, as on CI); without it, or with
 * QUILLMAR_TEST_SHARED_NETWORK=1 set, the test runs as it is in the machine's network.
 * QUILLMAR_TEST_NETNS tells the test which: "1" private, "0" shared.
 *
 *   netns_run PROGRAM [ARGUMENT...]
 *
 * The whole test process lives in the namespace, so everything it starts (servers, Xvfb,
 * dbus-daemon) shares it; abstract unix sockets are per namespace too and keep working. */
#define _GNU_SOURCE
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static int loopback_up(void)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    int result = ioctl(fd, SIOCGIFFLAGS, &request);
    if (result == 0) {
        request.ifr_flags |= IFF_UP;
        result = ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
    return result;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: netns_run PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const char *shared = getenv("QUILLMAR_TEST_SHARED_NETWORK");
    int isolated = 0;
    if (!(shared && strcmp(shared, "1") == 0) && unshare(CLONE_NEWNET) == 0) {
        /* A namespace without loopback would fail every test for the wrong reason. */
        if (loopback_up() != 0) {
            fprintf(stderr, "netns_run: cannot bring up loopback: %s\n", strerror(errno));
            return 125;
        }
        isolated = 1;
    }
    setenv("QUILLMAR_TEST_NETNS", isolated ? "1" : "0", 1);
    execv(argv[1], argv + 1);
    fprintf(stderr, "netns_run: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
