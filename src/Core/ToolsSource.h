#pragma once

#include "Platform/ListenerSource.h"

// The listener facts from the system tools, lsof and ps, run through Shell.
class ToolsSource final : public ListenerSource
{
public:
    QList<RawListener> listeners() override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<ProcessStats> stats(qint32 pid) override;

    // "/usr/sbin/lsof", or "/usr/bin/lsof" where the system keeps it there (Debian).
    static QString lsofPath();
    static QString psPath();
};
