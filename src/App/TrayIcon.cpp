#include "App/TrayIcon.h"

#include "Views/BrandArt.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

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

void TrayIcon::show()
{
    m_icon.show();
    nameIconWindow();
    // The icon's window may come only once the event loop has run.
    QTimer::singleShot(0, this, &TrayIcon::nameIconWindow);
}

void TrayIcon::setSummary(const QString &summary)
{
    if (summary == m_summary)
        return;
    m_summary = summary;
    m_icon.setToolTip(summary.isEmpty() ? QStringLiteral("Quillmar")
                                        : QStringLiteral("Quillmar\n") + summary);
    nameIconWindow();
}

void TrayIcon::nameIconWindow()
{
    // Qt draws an XEmbed icon in a small window of its own, which assistive tools list among
    // the application's windows; left alone it has no name, and its description would be the
    // whole tooltip.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->objectName() != QLatin1String("QSystemTrayIconSys"))
            continue;
        window->setAccessibleName(QStringLiteral("Quillmar"));
        window->setAccessibleDescription(m_summary);
    }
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
