#pragma once

#include "Core/Shell.h"
#include "Platform/ListenerSource.h"

#include <chrono>

// The listener facts from the system tools, lsof and ps, run through Shell.
class ToolsSource final : public ListenerSource
{
public:
    ToolsSource();
    // Other tools in their place, each run bounded by `timeout`: stand-ins in tests.
    ToolsSource(QString lsof, QString ps,
                std::chrono::milliseconds timeout = Shell::defaultTimeout);

    QList<RawListener> listeners() override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<ProcessStats> stats(qint32 pid) override;
    QList<UnlistedListener> unlistedListeners() override;

    // "/usr/sbin/lsof", or "/usr/bin/lsof" where the system keeps it there (Debian).
    static QString lsofPath();
    static QString psPath();

private:
    QString m_lsof;
    QString m_ps;
    std::chrono::milliseconds m_timeout;
};
