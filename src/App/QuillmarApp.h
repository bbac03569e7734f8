#pragma once

#include "Core/ServiceStore.h"
#include "Platform/linux/LinuxDesktop.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/PortalColorScheme.h"
#include "Platform/linux/XdgAutostart.h"

#include <QObject>
#include <QRect>

#include <memory>

class DesktopWindow;
class PopoverWindow;
class Tray;
class TrayHostWatcher;

// The application: the one store for the life of the process, the tray icon with its
// popover, and the detachable desktop window, each showing a root view over that store.
class QuillmarApp : public QObject
{
    Q_OBJECT

public:
    QuillmarApp();
    ~QuillmarApp() override;

    // Puts the icon in the tray once a tray host is there; without one (after a few seconds'
    // wait for a panel that starts late), opens the window instead, and closing it quits.
    void launch();

    // From the popover's header: the window comes forward (opened or raised) and the popover
    // goes away.
    void detach();
    // The window, opened or brought forward (tray menu, a second launch).
    void showWindow();
    // From the tray: `anchor` as the tray reported it (Tray::popoverRequested).
    void togglePopover(const QRect &anchor = {});

    ServiceStore &store() { return m_store; }

private:
    void ensureWindow();
    void ensurePopover();
    void startTray();
    void watchForLateTrayHost();

    ServiceStore m_store;
    LinuxDesktop m_desktop;
    LinuxProcessControl m_processes;
    XdgAutostart m_autostart;
    std::unique_ptr<TrayHostWatcher> m_trayWatcher;
    PortalColorScheme m_scheme;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<DesktopWindow> m_window;
    bool m_hasTray = false;
};
