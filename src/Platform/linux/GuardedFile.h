#pragma once

#include <QByteArray>
#include <QString>

// Reading a small file that anyone may have replaced by something else: a FIFO would block the
// read for ever, a link to /dev/zero would fill memory. Only a regular file within the bound
// is read; the type and size are checked on the open descriptor.
namespace GuardedFile {

enum class State
{
    absent,   // nothing by that name (not even a dangling link)
    read,     // a regular file, read whole
    unusable, // something there that is not a regular file within the bound, or unreadable
};

struct Contents
{
    State state = State::absent;
    QByteArray bytes; // when read
};

inline constexpr qint64 defaultMaximumSize = 1024 * 1024;

Contents read(const QString &path, qint64 maximumSize = defaultMaximumSize);

} // namespace GuardedFile
