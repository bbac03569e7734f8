#include "Platform/linux/NativeSource.h"

NativeSource::NativeSource(QString procRoot) : m_procRoot(std::move(procRoot)) {}

NativeSource::~NativeSource() = default;

QList<RawListener> NativeSource::listeners()
{
    return {};
}

std::optional<QString> NativeSource::workingDirectory(qint32)
{
    return std::nullopt;
}

std::optional<ProcessStats> NativeSource::stats(qint32)
{
    return std::nullopt;
}
