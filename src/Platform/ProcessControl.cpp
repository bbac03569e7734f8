/*
 * Answers for a platform that can look up nothing about other processes: each lookup here reports
 * absence, and a subclass overrides those it can really read. Only the questions about this
 * process get real answers.
 */
#include "Platform/ProcessControl.h"

#include <QCoreApplication>

#include <unistd.h>

ProcessHandle::~ProcessHandle() = default;
ProcessControl::~ProcessControl() = default;

int ProcessHandle::descriptor() const
{
    return -1;
}

std::optional<ProcessInfo> ProcessControl::info(qint32)
{
    return std::nullopt;
}

std::optional<QList<QByteArray>> ProcessControl::commandLine(qint32)
{
    return std::nullopt;
}

// Empty, not absent: a caller cannot tell "nothing readable" from "no process listing here".
QList<ProcessInfo> ProcessControl::allProcesses()
{
    return {};
}

std::optional<ProcessIdentity> ProcessControl::identity(qint32)
{
    return std::nullopt;
}

std::optional<QByteArray> ProcessControl::workingDirectory(qint32)
{
    return std::nullopt;
}

std::optional<QByteArray> ProcessControl::controlGroup(qint32)
{
    return std::nullopt;
}

qint32 ProcessControl::selfPid()
{
    return qint32(QCoreApplication::applicationPid());
}

quint32 ProcessControl::selfUid()
{
    return quint32(::getuid());
}
