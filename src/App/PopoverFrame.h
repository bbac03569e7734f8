#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// The popover's outline. The content fills a card, whose 1-point border is drawn over the
// content's edge. On a desktop that composites, the card has rounded corners and casts a soft
// shadow, which falls in a transparent margin of the window around the card; without a
// compositor transparent pixels would show black, so the card is square and is the window.
struct PopoverFrame
{
    // How far the shadow reaches beyond the card, and how far down it falls.
    static constexpr int shadowReach = 16;
    static constexpr int shadowDrop = 4;
    static constexpr int roundedRadius = 12;

    static PopoverFrame forDesktop(bool compositing);

    bool rounded = false;
    int radius = 0;
    // The window's room around the card: none without a compositor.
    QMargins margins;

    // The window that holds content of `content` size.
    QSize windowSize(const QSize &content) const { return content.grownBy(margins); }
    // The card in a window of `window` size.
    QRect card(const QSize &window) const
    {
        return QRect(QPoint(0, 0), window).marginsRemoved(margins);
    }
    // Where the window goes for its card's top left corner to be at `cardTopLeft`.
    QPoint windowPosition(const QPoint &cardTopLeft) const
    {
        return cardTopLeft - QPoint(margins.left(), margins.top());
    }

    bool operator==(const PopoverFrame &) const = default;
};
