/*
 * Decides by Qt platform name first and queries the X server only under xcb, caching nothing
 * between calls.
 */
#include "Platform/linux/DesktopCompositing.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace DesktopCompositing {

bool active()
{
    const QString platform = QGuiApplication::platformName();
    // A prefix match, so variants such as "wayland-egl" count too.
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    // False creates a missing atom, so for screen 0 the owner of _NET_WM_CM_S0 decides the result.
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return atom != None && XGetSelectionOwner(display, atom) != None;
}

} // namespace DesktopCompositing
