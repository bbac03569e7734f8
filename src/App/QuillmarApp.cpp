#include "App/QuillmarApp.h"

#include "App/DesktopWindow.h"
#include "App/PopoverWindow.h"
#include "App/TrayHostWatcher.h"
#include "App/TrayIcon.h"
#include "Views/RootView.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

QuillmarApp::QuillmarApp() = default;

QuillmarApp::~QuillmarApp() = default;

void QuillmarApp::launch()
{
    m_trayWatcher = std::make_unique<TrayHostWatcher>(5s);
    connect(m_trayWatcher.get(), &TrayHostWatcher::decided, this, [this](bool available) {
        m_hasTray = available;
        if (available) {
            startTray();
        } else {
            showWindow();
            m_window->setQuitOnClose(true);
        }
    });
    m_trayWatcher->start();
}

void QuillmarApp::startTray()
{
    m_tray = std::make_unique<TrayIcon>();
    connect(m_tray.get(), &TrayIcon::popoverRequested, this, &QuillmarApp::togglePopover);
    connect(m_tray.get(), &TrayIcon::windowRequested, this, &QuillmarApp::showWindow);
    connect(m_tray.get(), &TrayIcon::quitRequested, qApp, &QCoreApplication::quit);
    m_tray->show();
}

void QuillmarApp::ensurePopover()
{
    if (m_popover)
        return;
    auto *root = new RootView(m_store, Presentation::popover, m_desktop, m_processes, m_autostart,
                              [this] { detach(); });
    m_popover = std::make_unique<PopoverWindow>(root);
    // Each opening asks for a fresh scan.
    connect(m_popover.get(), &PopoverWindow::shown, &m_store, &ServiceStore::start);
}

void QuillmarApp::ensureWindow()
{
    if (m_window)
        return;
    auto *root = new RootView(m_store, Presentation::window, m_desktop, m_processes, m_autostart);
    m_window = std::make_unique<DesktopWindow>(root, root->dragHandles());
    connect(m_window.get(), &DesktopWindow::shown, &m_store, &ServiceStore::start);
}

void QuillmarApp::togglePopover()
{
    ensurePopover();
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    if (m_popover->justClosed())
        return; // this click closed it already

    m_popover->popUp(m_tray ? m_tray->geometry() : QRect());
}

void QuillmarApp::detach()
{
    showWindow();
    if (m_popover)
        m_popover->close();
}

void QuillmarApp::showWindow()
{
    ensureWindow();
    m_window->present();
}
