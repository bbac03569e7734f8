#pragma once

#include "App/PopoverFrame.h"

#include <QImage>
#include <QWidget>

// What the popover draws around and over its content: the card's shadow, which the window
// paints below the content with paintShadow(), and, from this widget laid over the card, the
// border and the rounded corners cut out of the content. It covers only the card's edge and
// corners (its mask), so the rest of the content repaints without it, and it takes no input.
class PopoverChrome : public QWidget
{
public:
    explicit PopoverChrome(QWidget *window);

    // Lies over `card` (in the window's coordinates), drawn as `frame` says.
    void place(const PopoverFrame &frame, const QRect &card);

    // The shadow of the card at `card` in the painter's coordinates, for a frame that has one.
    void paintShadow(QPainter *painter, const QRect &card);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The shadow of a small card, in device pixels, sliced into nine when drawn: its edges
    // are the same all along, so one row and one column stand for any length.
    const QImage &shadowTile(qreal pixelRatio);

    PopoverFrame m_frame;
    QImage m_tile;
};
