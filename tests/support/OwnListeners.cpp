/*
 * Filters another source's listeners down to a fixed set of pids and passes the per-process
 * questions straight on, whatever the pid.
 */
#include "OwnListeners.h"

// The inner source is held by reference, so it must outlive this object.
OwnListeners::OwnListeners(ListenerSource &inner, QSet<qint32> pids)
    : m_inner(inner), m_pids(std::move(pids))
{}

QList<RawListener> OwnListeners::listeners()
{
    QList<RawListener> listed = m_inner.listeners();
    listed.removeIf([&](const RawListener &listener) { return !m_pids.contains(listener.pid); });
    return listed;
}

std::optional<QString> OwnListeners::workingDirectory(qint32 pid)
{
    return m_inner.workingDirectory(pid);
}

std::optional<ProcessStats> OwnListeners::stats(qint32 pid)
{
    return m_inner.stats(pid);
}

std::optional<quint64> OwnListeners::knownStartTime(qint32 pid)
{
    return m_inner.knownStartTime(pid);
}
