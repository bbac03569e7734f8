#pragma once

#include "Views/Presentation.h"

#include <QList>
#include <QWidget>

#include <chrono>
#include <functional>

class Autostart;
class Desktop;
class EmptyStateView;
class FooterView;
class HeaderView;
class LoadingView;
class ProcessControl;
class QLabel;
class QSpacerItem;
class QTimer;
class QVBoxLayout;
class SearchField;
class ServiceListView;
class ServiceStore;

// The whole interface of one presentation: header, search field, the content (a spinner while
// the first scan runs, an empty state, or the list under its "SERVICES" count) and footer,
// sized for the popover or the window. It performs what the rows ask for: the actions through
// `desktop`, the stop through `processes` (the row leaves at once, a refresh follows), pins
// through the store. A 5-second tick, running while the view is shown, keeps the footer's
// "Updated …" current.
//
// Popover: 384 wide and exactly as tall as its content (the list between 300 and 470 high,
// scrolling beyond); the view fixes its own size, so a container with a fixed-size layout
// follows it. Window: at least 400 × 440, 480 wide by preference; the list grows with the
// window, and without a list the bars sit centred on the canvas. The window has no title
// bar: the top 28-point strip, in the header's colour, is left free for the window's own
// buttons, which the window places over it; the window moves when `dragHandles()` are
// dragged. The app calls `store.start()` whenever it shows a root view.
//
// The store, `desktop`, `processes` and `autostart` must outlive the view.
class RootView : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds tickInterval{5000};
    static constexpr int popoverWidth = 384;
    static constexpr int listMinimumHeight = 300;
    static constexpr int popoverListMaximumHeight = 470;
    static constexpr int windowMinimumWidth = 400;
    static constexpr int windowIdealWidth = 480;
    static constexpr int windowMinimumHeight = 440;
    static constexpr int windowControlsHeight = 28;

    // `onDetach` (only in the popover) gives the header its "Open in window" button.
    RootView(ServiceStore &store, Presentation presentation, Desktop &desktop,
             ProcessControl &processes, Autostart &autostart, std::function<void()> onDetach = {},
             QWidget *parent = nullptr);
    ~RootView() override;

    Presentation presentation() const { return m_presentation; }
    // Counts the timer's firings; the footer works out its text again on each.
    int tick() const { return m_tick; }
    // The bars whose background moves a frameless window: the strip and the header.
    QList<QWidget *> dragHandles() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildList();
    void connectRows();
    void updateContent();
    void updateCount();
    void updateListHeight();

    ServiceStore &m_store;
    Presentation m_presentation;
    Desktop &m_desktop;
    ProcessControl &m_processes;

    QVBoxLayout *m_layout;
    QSpacerItem *m_above = nullptr;
    QSpacerItem *m_below = nullptr;
    QWidget *m_strip = nullptr;
    HeaderView *m_header;
    SearchField *m_search;
    LoadingView *m_loading;
    EmptyStateView *m_empty;
    QWidget *m_listArea = nullptr;
    QLabel *m_count = nullptr;
    ServiceListView *m_list = nullptr;
    FooterView *m_footer;
    QTimer *m_timer;
    int m_tick = 0;
};
