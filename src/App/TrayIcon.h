#pragma once

#include "App/Tray.h"
#include "Platform/ColorScheme.h"

#include <QMenu>
#include <QSystemTrayIcon>

// The icon through Qt's own tray support: the XEmbed tray of an X11 panel without a
// StatusNotifierWatcher. The small menu is there because some hosts open the menu on a
// single click and send the activation only on a double click.
class TrayIcon : public Tray
{
    Q_OBJECT

public:
    explicit TrayIcon(ColorScheme scheme, QObject *parent = nullptr);

    void show() override;
    void setColorScheme(ColorScheme scheme) override;
    void setSummary(const QString &summary) override;

    // The mark for the desktop's colour scheme.
    static QIcon brandIcon(ColorScheme scheme);

private:
    void nameIconWindow();

    QSystemTrayIcon m_icon;
    QString m_summary;
    QMenu m_menu;
};
