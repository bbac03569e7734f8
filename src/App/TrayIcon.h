#pragma once

#include "App/Tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

// The icon through Qt's own tray support: the XEmbed tray of an X11 panel without a
// StatusNotifierWatcher. The small menu is there because some hosts open the menu on a
// single click and send the activation only on a double click.
class TrayIcon : public Tray
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);

    void show() override { m_icon.show(); }

    // The mark for a panel of any colour: a light fill inside a dark rim.
    static QIcon brandIcon();

private:
    QSystemTrayIcon m_icon;
    QMenu m_menu;
};
