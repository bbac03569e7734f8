#pragma once

// Whether the desktop composites windows, so that a window's transparent pixels show what
// lies beneath instead of black. Asked each time it matters, since a compositor may start
// or stop while the app runs. Needs the application object.
namespace DesktopCompositing {

// Wayland compositors always composite; on X11, a compositing manager owns the screen's
// _NET_WM_CM_Sn selection while it runs. Other platforms: no.
bool active();

} // namespace DesktopCompositing
