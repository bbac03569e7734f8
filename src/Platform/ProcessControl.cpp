#include "Platform/ProcessControl.h"

ProcessHandle::~ProcessHandle() = default;
ProcessControl::~ProcessControl() = default;

std::optional<ProcessInfo> ProcessControl::info(qint32)
{
    return std::nullopt;
}

std::optional<QList<QByteArray>> ProcessControl::commandLine(qint32)
{
    return std::nullopt;
}

QList<ProcessInfo> ProcessControl::allProcesses()
{
    return {};
}
