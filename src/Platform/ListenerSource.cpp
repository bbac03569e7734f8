#include "Platform/ListenerSource.h"

#include "Core/ToolsSource.h"
#include "Platform/linux/NativeSource.h"

ListenerSource::~ListenerSource() = default;

std::optional<quint64> ListenerSource::knownStartTime(qint32)
{
    return std::nullopt;
}

SourceKind defaultSourceKind()
{
#ifdef Q_OS_LINUX
    return SourceKind::native;
#else
    return SourceKind::tools;
#endif
}

std::unique_ptr<ListenerSource> makeListenerSource(SourceKind kind)
{
    switch (kind) {
    case SourceKind::native:
        return std::make_unique<NativeSource>();
    case SourceKind::tools:
        break;
    }
    return std::make_unique<ToolsSource>();
}
