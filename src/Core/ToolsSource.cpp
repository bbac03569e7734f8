#include "Core/ToolsSource.h"

#include "Core/PortScanner.h"
#include "Core/ProcessInspector.h"
#include "Core/Shell.h"
#include "Platform/linux/ExactFolder.h"

#include <QFileInfo>

ToolsSource::ToolsSource() : ToolsSource(lsofPath(), psPath()) {}

ToolsSource::ToolsSource(QString lsof, QString ps, std::chrono::milliseconds timeout)
    : m_lsof(std::move(lsof)), m_ps(std::move(ps)), m_timeout(timeout)
{}

QString ToolsSource::lsofPath()
{
    // Looked up once, on first use, so a tool installed later is not noticed. /usr/sbin wins when
    // both files exist and is also the answer when neither does.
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
    return PortScanner::parseListeners(
        Shell::run(m_lsof, PortScanner::listingArguments(), m_timeout));
}

QList<UnlistedListener> ToolsSource::unlistedListeners()
{
    // lsof shows the sockets of the processes it can read and nothing of the others: only
    // those on refused hosts are known here.
    QList<UnlistedListener> result;
    for (RawListener &listener : PortScanner::parseRefusedListeners(
             Shell::run(m_lsof, PortScanner::listingArguments(), m_timeout)))
        result.append(UnlistedListener{std::move(listener), std::nullopt});
    return result;
}

// On Linux the folder from lsof is only a candidate: the answer of ExactFolder, given the
// process's own /proc cwd link, replaces it.
std::optional<QString> ToolsSource::workingDirectory(qint32 pid)
{
    std::optional<QString> folder = PortScanner::parseWorkingDirectory(
        Shell::run(m_lsof, PortScanner::workingDirectoryArguments(pid), m_timeout));
#ifdef Q_OS_LINUX
    // lsof prints a deleted folder with the kernel's " (deleted)" suffix and escapes bytes
    // that are not printable: either text may name another folder, or none.
    if (folder)
        folder = ExactFolder::confirmed(*folder, "/proc/" + QByteArray::number(pid) + "/cwd");
#endif
    return folder;
}

std::optional<ProcessStats> ToolsSource::stats(qint32 pid)
{
    return ProcessInspector::stats(pid, m_ps, m_timeout);
}
