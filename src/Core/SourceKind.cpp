/*
 * Picks the listener source for the platform at compile time and builds the chosen one, handing
 * ownership to the caller.
 */
#include "Core/SourceKind.h"

#include "Core/ToolsSource.h"
#include "Platform/linux/NativeSource.h"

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
        // Leaves the switch for the shared return below.
        break;
    }
    return std::make_unique<ToolsSource>();
}
