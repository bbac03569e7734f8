#pragma once

#include "Models/Service.h"

#include <QStringList>
#include <QStringView>

#include <optional>

// Uptime, CPU and memory of one process from the process-status tool.
namespace ProcessInspector {

// Runs `ps -o etime=,%cpu=,rss= -p PID`; absent when the tool prints nothing usable.
std::optional<ProcessStats> stats(qint32 pid);

// The tool's output for one process to statistics.
std::optional<ProcessStats> parseStats(QStringView output);
// "[[days-]hours:]minutes:seconds" to seconds; unreadable parts count as 0.
qint64 parseETime(QStringView text);

QStringList statsArguments(qint32 pid);

} // namespace ProcessInspector
