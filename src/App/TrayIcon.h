#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

// The brand mark in the panel. A click asks for the popover; the small menu ("Open
// Quillmar", "Quit") is there because GNOME's AppIndicator extension opens the menu on a
// single click and sends the activation only on a double click.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);

    void show() { m_icon.show(); }
    // Where the panel shows the icon; empty where the tray does not say (StatusNotifierItem).
    QRect geometry() const { return m_icon.geometry(); }

    // The mark for a panel of any colour: a light fill inside a dark rim.
    static QIcon brandIcon();

Q_SIGNALS:
    void popoverRequested();
    void windowRequested();
    void quitRequested();

private:
    QSystemTrayIcon m_icon;
    QMenu m_menu;
};
