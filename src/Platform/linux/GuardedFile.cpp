#include "Platform/linux/GuardedFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool regularWithin(const struct stat &st, qint64 maximumSize)
{
    return S_ISREG(st.st_mode) && st.st_size <= maximumSize;
}

// No such name, or a parent that is no folder.
bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

namespace GuardedFile {

Contents read(const QString &path, qint64 maximumSize)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    // Looked at before opening, so that no device is ever opened (some act on open).
    if (::stat(name.constData(), &st) != 0) {
        // A dangling link is something: writing through it would create its target.
        struct stat link = {};
        const bool nothing =
            isMissing(errno) && (::lstat(name.constData(), &link) != 0) && isMissing(errno);
        return {nothing ? State::absent : State::unusable, {}};
    }
    if (!regularWithin(st, maximumSize))
        return {State::unusable, {}};

    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {isMissing(errno) ? State::absent : State::unusable, {}};
    Contents contents{State::unusable, {}};
    // Checked again on the descriptor: the name may have been pointed elsewhere meanwhile.
    if (::fstat(fd, &st) == 0 && regularWithin(st, maximumSize)) {
        QByteArray bytes(st.st_size + 1, Qt::Uninitialized);
        qint64 total = 0;
        bool failed = false;
        while (total < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            total += n;
        }
        // One byte more than its size shows a file that grew while it was read: not a whole
        // file either.
        if (!failed && total <= st.st_size) {
            bytes.truncate(total);
            contents = {State::read, bytes};
        }
    }
    ::close(fd);
    return contents;
}

} // namespace GuardedFile
