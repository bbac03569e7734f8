#pragma once

#include "Models/Service.h"

#include <QStringList>
#include <QStringView>

#include <chrono>
#include <optional>

// Uptime, CPU and memory of one process from the process-status tool.
namespace ProcessInspector {

// Runs `ps -o etime=,%cpu=,rss= -p PID`; absent when the tool prints nothing usable.
std::optional<ProcessStats> stats(qint32 pid);
// The same with another process-status tool at `psPath`, its run bounded by `timeout`.
std::optional<ProcessStats> stats(qint32 pid, const QString &psPath,
                                  std::chrono::milliseconds timeout);

// The tool's output for one process to statistics.
std::optional<ProcessStats> parseStats(QStringView output);
// "[[days-]hours:]minutes:seconds" to seconds; unreadable parts count as 0.
qint64 parseETime(QStringView text);

QStringList statsArguments(qint32 pid);

} // namespace ProcessInspector
