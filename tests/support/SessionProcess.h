#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <initializer_list>

#include <csignal>
#include <sys/prctl.h>

// What the desktop sessions of the end-to-end tests do with the programs they start.
namespace SessionProcess {

// Children die with us, even when we are killed.
inline void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// SIGTERM, then SIGKILL once the grace has passed.
inline void stop(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// Those of `tools` that are not on the PATH.
inline QStringList missing(std::initializer_list<const char *> tools)
{
    QStringList absent;
    for (const char *tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            absent << QString::fromLatin1(tool);
    }
    return absent;
}

} // namespace SessionProcess
