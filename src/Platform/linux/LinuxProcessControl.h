#pragma once

#include "Platform/ProcessControl.h"

// Processes through /proc and pidfds. A handle is a pidfd where the kernel has them (5.3 and
// later), so a signal can only ever reach the process that was opened; elsewhere it falls back
// to kill(), re-checking the start time before each signal.
class LinuxProcessControl final : public ProcessControl
{
public:
    std::optional<quint64> startTime(qint32 pid) override;
    std::optional<QString> commandName(qint32 pid) override;
    std::unique_ptr<ProcessHandle> open(qint32 pid) override;
    std::optional<ProcessInfo> info(qint32 pid) override;
    std::optional<QList<QByteArray>> commandLine(qint32 pid) override;
    QList<ProcessInfo> allProcesses() override;
    std::optional<ProcessIdentity> identity(qint32 pid) override;
    std::optional<QByteArray> workingDirectory(qint32 pid) override;
    std::optional<QByteArray> controlGroup(qint32 pid) override;
};
