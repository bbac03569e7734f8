#include "App/TrayIcon.h"

#include "Views/BrandArt.h"
#include "Views/ViewStyle.h"

TrayIcon::TrayIcon(ColorScheme scheme, QObject *parent) : Tray(parent)
{
    setColorScheme(scheme);
    ViewStyle::styleMenu(&m_menu);
    m_icon.setToolTip(QStringLiteral("Quillmar"));
    QAction *open = m_menu.addAction(QStringLiteral("Open Quillmar"));
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(QStringLiteral("Quit"));
    connect(open, &QAction::triggered, this, &TrayIcon::windowRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    Q_EMIT popoverRequested(m_icon.geometry());
            });
}

void TrayIcon::setColorScheme(ColorScheme scheme)
{
    // An XEmbed tray shows the icon as it is drawn, so the glyph itself follows the scheme.
    m_icon.setIcon(brandIcon(scheme));
}

QIcon TrayIcon::brandIcon(ColorScheme scheme)
{
    return BrandArt::trayIcon(scheme);
}
