#include "Platform/linux/Spawn.h"

#include "Platform/linux/DescriptorLimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace Spawn {

namespace {

constexpr qsizetype errorOutputLimit = 4096;

// Everything the child needs, made before fork: after it only async-signal-safe calls are made.
struct Prepared
{
    QByteArray path;
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    QByteArray workingDirectory;
    rlimit limit{};
};

bool prepare(const QString &program, const QStringList &arguments, const QString &workingDirectory,
             Prepared &prepared)
{
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    prepared.path = QFile::encodeName(path);
    prepared.storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        prepared.storage.push_back(argument.toLocal8Bit());
    for (QByteArray &bytes : prepared.storage)
        prepared.argv.push_back(bytes.data());
    prepared.argv.push_back(nullptr);
    prepared.workingDirectory = QFile::encodeName(workingDirectory);
    ::getrlimit(RLIMIT_NOFILE, &prepared.limit);
    const rlim_t original = DescriptorLimit::original().rlim_cur;
    if (prepared.limit.rlim_max == RLIM_INFINITY || original <= prepared.limit.rlim_max)
        prepared.limit.rlim_cur = original;
    return true;
}

void writeErrno(int fd)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error);
}

// In the child: becomes the program, or reports errno on `report` (close-on-exec) and ends.
[[noreturn]] void becomeProgram(const Prepared &prepared, int errorOutput, int report)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        writeErrno(report);
        ::_exit(127);
    }
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(errorOutput >= 0 ? errorOutput : null, STDERR_FILENO);
    // Nothing else of ours: only the report pipe stays, and it closes on exec.
    if (report > 3)
        ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    ::setsid();
    ::setrlimit(RLIMIT_NOFILE, &prepared.limit);
    // Default signal dispositions, whatever we ignore (Qt and our own code ignore SIGPIPE).
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!prepared.workingDirectory.isEmpty() &&
        ::chdir(prepared.workingDirectory.constData()) != 0) {
        writeErrno(report);
        ::_exit(127);
    }
    ::execve(prepared.path.constData(), prepared.argv.data(), environ);
    writeErrno(report);
    ::_exit(127);
}

// True when the child reported no failure before its exec: the pipe closed without data.
bool execSucceeded(int readEnd)
{
    int error = 0;
    ssize_t n;
    do {
        n = ::read(readEnd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(readEnd);
    return n == 0;
}

void waitFor(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool detached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    Prepared prepared;
    if (!prepare(program, arguments, workingDirectory, prepared))
        return false;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Twice: the program is a grandchild, adopted by init when the middle child ends at once.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(report[0]);
        const pid_t child = ::fork();
        if (child == 0)
            becomeProgram(prepared, -1, report[1]);
        if (child < 0)
            writeErrno(report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        return false;
    }
    waitFor(middle);
    return execSucceeded(report[0]);
}

Outcome startAndWait(const QString &program, const QStringList &arguments,
                     std::chrono::milliseconds wait)
{
    Outcome outcome;
    Prepared prepared;
    if (!prepare(program, arguments, QString(), prepared))
        return outcome;
    // stderr goes to memory of a fixed size, never a pipe: a program that outlives us (a browser
    // run in the foreground) would get SIGPIPE from a pipe nobody reads any more.
    const int errors = ::memfd_create("stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (errors < 0)
        return outcome;
    if (::ftruncate(errors, errorOutputLimit) != 0 ||
        ::fcntl(errors, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(errors);
        return outcome;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(errors);
        return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        becomeProgram(prepared, errors, report[1]);
    }
    ::close(report[1]);
    if (child < 0 || !execSucceeded(report[0])) {
        if (child > 0)
            waitFor(child);
        ::close(errors);
        return outcome;
    }
    QElapsedTimer waited;
    waited.start();
    outcome.state = Outcome::State::running;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            outcome.state = Outcome::State::exited;
            outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            QByteArray text(errorOutputLimit, '\0');
            const ssize_t n = ::pread(errors, text.data(), text.size(), 0);
            text.truncate(n > 0 ? n : 0);
            const qsizetype end = text.indexOf('\0');
            if (end >= 0)
                text.truncate(end);
            outcome.errorOutput = text;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (waited.elapsed() >= wait.count())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(errors);
    return outcome;
}

} // namespace Spawn
