#include "Core/ToolsSource.h"

#include "Core/PortScanner.h"
#include "Core/ProcessInspector.h"
#include "Core/Shell.h"

#include <QFileInfo>

QString ToolsSource::lsofPath()
{
    static const QString path = [] {
        const QString standard = QStringLiteral("/usr/sbin/lsof");
        const QString debian = QStringLiteral("/usr/bin/lsof");
        if (!QFileInfo::exists(standard) && QFileInfo::exists(debian))
            return debian;
        return standard;
    }();
    return path;
}

QString ToolsSource::psPath()
{
    return QStringLiteral("/bin/ps");
}

QList<RawListener> ToolsSource::listeners()
{
    return PortScanner::parseListeners(Shell::run(lsofPath(), PortScanner::listingArguments()));
}

std::optional<QString> ToolsSource::workingDirectory(qint32 pid)
{
    return PortScanner::parseWorkingDirectory(
        Shell::run(lsofPath(), PortScanner::workingDirectoryArguments(pid)));
}

std::optional<ProcessStats> ToolsSource::stats(qint32 pid)
{
    return ProcessInspector::stats(pid);
}
