#pragma once

#include "Core/SortOrder.h"

#include <QWidget>

#include <array>
#include <functional>

class Autostart;
class HeaderIconButton;
class ProgressSpinner;
class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class ServiceStore;

// The bar at the top: the mark and "Quillmar", how many of the discovered servers answer out
// of how many there are (the search does not hide any from this count), the settings menu,
// the button that opens the detached window (only when `onDetach` is given), and the refresh
// button, which a spinner replaces in the same place while a scan runs. It reads and changes
// the store directly.
class HeaderView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 52;

    // "Launch at Login" shows what `autostart` reports now, and after each switch what it
    // reports then; `autostart` must outlive the header.
    HeaderView(ServiceStore &store, Autostart &autostart, std::function<void()> onDetach = {},
               qreal leadingInset = 0, QWidget *parent = nullptr);

    QMenu *settingsMenu() const { return m_menu; }
    // The header's stops for the keyboard, in the order Tab visits them; the spinner holds
    // the refresh button's focus while a scan runs.
    QList<QWidget *> focusChain() const;
    bool launchAtLogin() const { return m_launchAtLogin; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildMenu();
    void updateBadge();
    void updateRefreshControl();
    void updateMenuMarks();

    ServiceStore &m_store;
    Autostart &m_autostart;
    std::function<void()> m_onDetach;
    qreal m_leadingInset;
    bool m_launchAtLogin;

    QLabel *m_badge;
    QAbstractButton *m_settings;
    QMenu *m_menu;
    QMenu *m_sortMenu = nullptr;
    std::array<QAction *, 4> m_sortActions{}; // by SortOrder
    QAction *m_autoRefresh = nullptr;
    QAction *m_launchAtLoginAction = nullptr;
    HeaderIconButton *m_detach = nullptr;
    HeaderIconButton *m_refresh;
    ProgressSpinner *m_spinner;
};
