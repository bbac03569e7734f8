#pragma once

#include "Platform/ListenerSource.h"

#include <QSet>

// Another source narrowed to the test's own processes. In the machine's shared network a scan
// would otherwise run ps and lsof for, and read the folders of, every other listener on the
// machine too: hundreds on a shared CI machine, slow enough to break a test's bounds.
class OwnListeners final : public ListenerSource
{
public:
    OwnListeners(ListenerSource &inner, QSet<qint32> pids);

    QList<RawListener> listeners() override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<ProcessStats> stats(qint32 pid) override;
    std::optional<quint64> knownStartTime(qint32 pid) override;

private:
    ListenerSource &m_inner;
    QSet<qint32> m_pids;
};
