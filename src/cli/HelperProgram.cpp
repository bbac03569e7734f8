/*
 * Finds a helper program relative to the running binary and replaces the current process with it.
 * path() turns the binary's folder into two candidates and takes the first that can be executed;
 * exec() builds the argument vector from that result, restores the descriptor limit and calls
 * execv. Code after execv runs only when the call failed.
 */
#include "cli/HelperProgram.h"

#include "cli/TerminalText.h"
#include "Platform/linux/DescriptorLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder of the running binary, from the kernel rather than argv[0], which the caller chose.
QString ownFolder()
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return self.isEmpty() ? QString() : QFileInfo(self).path();
}

bool isExecutableFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {};
    // stat follows symbolic links, so a link to a regular file counts. The type is tested as well
    // because a directory can pass the X_OK check too.
    return ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(name.constData(), X_OK) == 0;
}

} // namespace

namespace HelperProgram {

QString path(const QString &name)
{
    const QString folder = ownFolder();
    if (folder.isEmpty())
        return {};
    const QStringList candidates{
        folder + u'/' + name,
        QDir::cleanPath(folder + QStringLiteral("/" QUILLMAR_HELPER_DIR_FROM_BIN "/") + name),
    };
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

int exec(const QString &name, const QStringList &arguments)
{
    const QString program = path(name);
    if (program.isEmpty()) {
        std::fprintf(stderr, "quillmarctl: its helper %s is not installed\n", qPrintable(name));
        return 1;
    }
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(arguments.size()) + 1);
    bytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    // These pointers lead into the buffers held by `bytes`, which must stay alive and unchanged
    // until execv.
    std::vector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // What the helper starts gets the user's limit back, as what we start ourselves does.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t original = DescriptorLimit::original().rlim_cur;
        if (limit.rlim_max == RLIM_INFINITY || original <= limit.rlim_max) {
            limit.rlim_cur = original;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // execv discards whatever stdio still holds in memory, so buffered output has to leave first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(argv.front(), argv.data());
    // Saved at once, since the calls below may overwrite errno.
    const int error = errno;
    DescriptorLimit::raise();
    std::fprintf(stderr, "quillmarctl: could not run %s: %s\n",
                 TerminalText::sanitized(program).toUtf8().constData(), std::strerror(error));
    return 1;
}

} // namespace HelperProgram
