#pragma once

#include "Platform/ListenerSource.h"

#include <QString>

// The listener facts straight from the kernel: the LISTEN sockets from sock_diag netlink
// (falling back to /proc/net/tcp{,6}), their owners through /proc/<pid>/fd, and the
// statistics computed from /proc the way procps' ps computes them.
class NativeSource final : public ListenerSource
{
public:
    // `procRoot` lets tests point the parsers at a small fixture tree.
    explicit NativeSource(QString procRoot = QStringLiteral("/proc"));
    ~NativeSource() override;

    QList<RawListener> listeners() override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<ProcessStats> stats(qint32 pid) override;

private:
    QString m_procRoot;
};
