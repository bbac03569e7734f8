#include "Platform/RuntimeFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of ours that nobody else can put a lock or a socket into.
bool isPrivateFolder(const QString &path, bool followLink)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {};
    const int result =
        followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::access(name.constData(), W_OK) == 0;
}

} // namespace

namespace RuntimeFolder {

QString privateRuntimeFolder()
{
    // The runtime folder counts only when it is the user's own and others cannot write to it:
    // whoever can put a lock and a socket there can take the launch's request.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime, true))
        return runtime;
    return {};
}

QString runtimeFolder()
{
    const QString runtime = privateRuntimeFolder();
    if (!runtime.isEmpty())
        return runtime;
    const QString fallback = QDir::tempPath() + QStringLiteral("/quillmar-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    // Someone else's folder of that name, or one others may enter, is not ours to trust.
    struct stat info
    {};
    if (!isPrivateFolder(fallback, false) ||
        ::lstat(QFile::encodeName(fallback).constData(), &info) != 0 || (info.st_mode & 077) != 0)
        return {};
    return fallback;
}

} // namespace RuntimeFolder
