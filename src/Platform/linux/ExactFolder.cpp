/*
 * Turns a working directory link into a folder name that can be relied on. A candidate, read from
 * the link or given by the caller, must first survive the trip between bytes and text unchanged,
 * then lead to the same directory as the link itself.
 */
#include "Platform/linux/ExactFolder.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> readLink(const QByteArray &path)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return std::nullopt;
        // readlink() does not report truncation, so a completely filled buffer counts as cut
        // short. Sizes go 256, 1024, 4096, 16384, 65536; a target that fills the last is given up.
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        if (target.size() >= 64 * 1024)
            return std::nullopt;
        target.resize(target.size() * 4); // it may have been cut short: try a larger buffer
    }
}

// `path` is a directory, and the one `cwdLink` leads to.
bool namesSameDirectory(const QByteArray &path, const QByteArray &cwdLink)
{
    struct stat named
    {};
    struct stat actual
    {};
    // stat() follows the link, so this compares the directories themselves, not their names.
    if (::stat(path.constData(), &named) != 0 || ::stat(cwdLink.constData(), &actual) != 0)
        return false;
    return S_ISDIR(named.st_mode) && named.st_dev == actual.st_dev && named.st_ino == actual.st_ino;
}

// The name as text, when the bytes say exactly that text.
std::optional<QString> exactText(const QByteArray &bytes)
{
    // A NUL would end the name early for stat(), which would then check a different path.
    if (bytes.isEmpty() || bytes.front() != '/' || bytes.contains('\0'))
        return std::nullopt;
    QString text = QFile::decodeName(bytes);
    // Bytes that decode to a replacement character encode back differently and are refused here.
    if (QFile::encodeName(text) != bytes)
        return std::nullopt;
    return text;
}

} // namespace

namespace ExactFolder {

std::optional<QString> ofLink(const QByteArray &cwdLink)
{
    const std::optional<QByteArray> target = readLink(cwdLink);
    if (!target)
        return std::nullopt;
    std::optional<QString> text = exactText(*target);
    if (!text || !namesSameDirectory(*target, cwdLink))
        return std::nullopt;
    return text;
}

std::optional<QString> confirmed(const QString &path, const QByteArray &cwdLink)
{
    const QByteArray bytes = QFile::encodeName(path);
    // An absent result equals no path, so this also refuses text that changes when encoded.
    if (exactText(bytes) != path || !namesSameDirectory(bytes, cwdLink))
        return std::nullopt;
    return path;
}

} // namespace ExactFolder
