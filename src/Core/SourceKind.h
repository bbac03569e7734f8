#pragma once

#include "Platform/ListenerSource.h"

#include <memory>

// Which listener source a scan reads. The choice sits above both sources, so that neither
// depends on the other.
enum class SourceKind
{
    native, // kernel interfaces directly (Linux)
    tools,  // lsof and ps through Shell
};

SourceKind defaultSourceKind();
std::unique_ptr<ListenerSource> makeListenerSource(SourceKind kind);
