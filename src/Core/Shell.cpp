#include "Core/Shell.h"

#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Reaps the child, waiting until the deadline at most; kills it when the deadline passes.
// Returns false when the child had to be killed.
bool reap(pid_t pid, Clock::time_point deadline)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool exited = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        for (;;) {
            const int r = ::poll(&p, 1, remainingMs(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            exited = r > 0;
            break;
        }
        ::close(pidfd);
    } else {
        // No pidfd (old kernel): poll the exit status in small steps.
        while (!exited && remainingMs(deadline) > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR))
                return true;
            ::usleep(2000);
        }
    }
    if (!exited)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exited;
}

} // namespace

namespace Shell {

QString run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout)
{
    if (!program.startsWith(u'/'))
        return {};

    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    storage.push_back(path);
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing of ours beyond 0, 1 and 2 leaks into the child, CLOEXEC or not.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    // posix_spawn (not posix_spawnp): no search path is consulted.
    const int spawned =
        ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }

    const auto deadline = Clock::now() + timeout;
    QByteArray bytes;
    bool complete = false;
    pollfd p{out[0], POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break; // deadline passed with the output still open
        char buffer[65536];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(out[0]);

    // The wait comes only after the output has been read to its end (or the deadline).
    const bool exited = reap(pid, complete ? deadline : Clock::now());
    if (!complete || !exited)
        return {};

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace Shell
