#pragma once

#include <QProcess>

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

} // namespace SessionProcess
