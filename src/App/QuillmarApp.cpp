#include "App/QuillmarApp.h"

#include "App/DesktopWindow.h"
#include "App/PopoverWindow.h"
#include "App/StatusNotifierItem.h"
#include "App/TrayHostWatcher.h"
#include "App/TrayIcon.h"
#include "Views/BrandArt.h"
#include "Views/RootView.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileInfo>

using namespace std::chrono_literals;

QuillmarApp::QuillmarApp() = default;

QuillmarApp::~QuillmarApp() = default;

void QuillmarApp::launch()
{
    // The tray's glyph follows the desktop's light or dark scheme.
    connect(&m_scheme, &PortalColorScheme::schemeChanged, this, [this](ColorScheme scheme) {
        if (m_tray)
            m_tray->setColorScheme(scheme);
    });
    m_scheme.start();
    m_trayWatcher = std::make_unique<TrayHostWatcher>(5s);
    connect(m_trayWatcher.get(), &TrayHostWatcher::decided, this, [this](bool available) {
        m_hasTray = available;
        if (available) {
            startTray();
        } else {
            showWindow();
            m_window->setQuitOnClose(true);
        }
        watchForLateTrayHost();
    });
    m_trayWatcher->start();
}

void QuillmarApp::watchForLateTrayHost()
{
    // A panel that starts (or restarts) after the wait: without a tray, the icon appears
    // there and the window stays open, now with a tray to return to. An item of our own
    // re-registers by itself; an XEmbed icon stays where it is.
    auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(StatusNotifierItem::watcherService),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_tray)
            return;
        m_hasTray = true;
        startTray();
        if (m_window)
            m_window->setQuitOnClose(false);
    });
}

void QuillmarApp::startTray()
{
    if (StatusNotifierItem::watcherPresent()) {
        // The symbolic icon's name, which hosts that recolour symbolic icons tint to their
        // panel; only where it is installed, as a panel that prefers the name would show a
        // blank otherwise.
        const QString themePath = QStringLiteral(QUILLMAR_ICON_THEME_DIR);
        const QString name = BrandArt::symbolicIconName();
        const bool installed = QFileInfo::exists(
            themePath + QStringLiteral("/hicolor/symbolic/apps/") + name + QStringLiteral(".svg"));
        m_tray = std::make_unique<StatusNotifierItem>(TrayIcon::brandIcon(m_scheme.scheme()),
                                                      installed ? name : QString(),
                                                      installed ? themePath : QString());
    } else {
        m_tray = std::make_unique<TrayIcon>(m_scheme.scheme());
    }
    connect(m_tray.get(), &Tray::popoverRequested, this, &QuillmarApp::togglePopover);
    connect(m_tray.get(), &Tray::windowRequested, this, &QuillmarApp::showWindow);
    connect(m_tray.get(), &Tray::quitRequested, qApp, &QCoreApplication::quit);
    const auto summarise = [this] {
        m_tray->setSummary(QStringLiteral("%1 of %2 running")
                               .arg(m_store.runningCount())
                               .arg(m_store.services().size()));
    };
    connect(&m_store, &ServiceStore::servicesChanged, m_tray.get(), summarise);
    summarise();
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

void QuillmarApp::togglePopover(const QRect &anchor)
{
    ensurePopover();
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    if (m_popover->justClosed())
        return; // this click closed it already

    m_popover->popUp(anchor);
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
