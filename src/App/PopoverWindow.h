#pragma once

#include "App/PopoverFrame.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class PopoverChrome;
class QVBoxLayout;

// The frameless panel the tray icon opens: placed under the icon when the tray reports where
// the icon is, near the pointer otherwise, and always kept on the screen's available area.
// A click outside or Escape closes it. Assistive tools see it as a window of the application
// named "Quillmar", which reports its activation and its focus each time it opens.
//
// Its frame (PopoverFrame) is chosen each time it opens, by asking `compositing` whether the
// desktop composites now: a rounded card with a shadow in a transparent margin, or a square
// one. A click in the margin is a click outside and closes it.
class PopoverWindow : public QWidget
{
    Q_OBJECT

public:
    // `content` becomes the panel's only content.
    explicit PopoverWindow(QWidget *content, std::function<bool()> compositing = {});

    // Shows the panel next to `anchor` (the tray icon's geometry; empty when unknown).
    void popUp(const QRect &anchor);

    // Where the panel of `size` goes for an icon at `anchor` (empty: use `pointer`) on a screen
    // whose usable area is `available`: below the icon, or above it when the icon sits low
    // (a bottom panel), centred on it, and clamped into the area 4 px clear of its edges.
    static QPoint placement(const QSize &size, const QRect &anchor, const QPoint &pointer,
                            const QRect &available);
    // The window for `frame` around content of `content` size: its card where placement()
    // puts content of that size, the margin around it.
    static QRect placedGeometry(const PopoverFrame &frame, const QSize &content,
                                const QRect &anchor, const QPoint &pointer, const QRect &available);

    // The frame it opened with last.
    const PopoverFrame &frame() const { return m_frame; }

    // True for a moment after the panel closed: a click on the tray icon first closes the
    // popup (an outside click) and then arrives as an activation, which must not reopen it.
    bool justClosed() const;

    // Gives the popover and the desktop window their accessible interfaces as windows, and
    // lists the popover among the application's windows, where Qt leaves popups out. Before
    // the application object exists, so that the first interface made for it is ours.
    static void installAccessibility();

Q_SIGNALS:
    void shown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyFrame(const PopoverFrame &frame);
    void placeChrome();

    bool m_wayland = false;
    std::function<bool()> m_compositing;
    PopoverFrame m_frame;
    QVBoxLayout *m_layout = nullptr;
    PopoverChrome *m_chrome = nullptr;
    QElapsedTimer m_sinceClosed;
};
