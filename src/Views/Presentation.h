#pragma once

// Where a root view is shown: in the popover under the tray icon, or in the detached window.
enum class Presentation
{
    popover,
    window,
};
