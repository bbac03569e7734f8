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
class QTimer;
class QVBoxLayout;
class QVariantAnimation;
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
// The spinner shows until the store's first scan has finished, and later only while nothing
// is known and a scan has run for longer than `slowScanDelay`: a quick scan that finds
// nothing again leaves "Nothing running" in place instead of blinking the spinner. While it
// shows, the spinner takes the empty state's height, so the two replace each other without
// the popover's height changing.
//
// Popover: 384 wide and exactly as tall as its content (the list between 300 and 470 high,
// scrolling beyond); the view fixes its own size, so a container with a fixed-size layout
// follows it; when its content changes, its height moves to the new one with the list's
// motion. Window: 480 wide by preference, at least 400 wide and as tall as the bars plus
// the list's 300; the bars stay at the top, the footer at the bottom, and the list, or the
// spinner or empty state centred in its place, takes the rest. The window has no title
// bar: the top 28-point strip, in the header's colour, is left free for the window's own
// buttons, which the window places over it; the window moves when `dragHandles()` are
// dragged. The app calls `store.start()` whenever it shows a root view; while shown, the view
// counts among the store's shown views, without which nothing is probed.
//
// Keyboard: Up and Down, from the search field too, move a selection through the rows (the
// list takes the focus); Enter opens the selected service, Ctrl+C copies its URL,
// Ctrl+Shift+C its port, Delete stops it, the Menu key or Shift+F10 opens its menu; typing
// goes back to the search field. Escape clears the search text, and with none passes on, so
// that the popover closes.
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
    static constexpr std::chrono::milliseconds slowScanDelay{300};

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
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scanningChanged();
    QWidget *buildList();
    void connectRows();
    void updateContent();
    void updateCount();
    void updateListHeight();
    void updateContentHeight();

    ServiceStore &m_store;
    Presentation m_presentation;
    Desktop &m_desktop;
    ProcessControl &m_processes;

    QVBoxLayout *m_layout;
    QWidget *m_strip = nullptr;
    HeaderView *m_header;
    SearchField *m_search;
    QWidget *m_content;
    LoadingView *m_loading;
    EmptyStateView *m_empty;
    QWidget *m_listArea = nullptr;
    QLabel *m_count = nullptr;
    ServiceListView *m_list = nullptr;
    FooterView *m_footer;
    QTimer *m_timer;
    int m_tick = 0;
    bool m_servicesWereEmpty = true;
    // Runs while a scan after the first one is shorter than `slowScanDelay`.
    QTimer *m_slowScan;
    bool m_scanIsSlow = false;
    // The popover's content area goes to its new height smoothly.
    QVariantAnimation *m_heightAnimation = nullptr;
    int m_contentHeight = -1;
    // While search text is present, the popover keeps the height it had when the search
    // began (or grew to since), so a narrower result does not make it jump.
    int m_searchHeight = -1;
    bool m_onScreen = false; // counted among the store's shown views
};
