#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// /proc/<pid>/stat, read here without the code under test: the fields after the command's
// name, the state (field 3) first; none when there is no such process.
inline QList<QByteArray> procStatFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || stat.size() <= close + 2)
        return {};
    return stat.mid(close + 2).split(' ');
}

// There and not yet ended: a zombie has let go of everything but its entry.
inline bool isRunning(qint64 pid)
{
    const QList<QByteArray> fields = procStatFields(pid);
    return !fields.isEmpty() && fields.front() != "Z" && fields.front() != "X";
}
