#pragma once

#include "Views/ExactFont.h"

#include <QString>

// How a service row shares its width: the row's fixed geometry, its fonts, and what of the
// title line (name and framework tag) and the address line ("localhost:PORT · pid N")
// shows in the width the details column gets. Pure: the delegate paints what this decides,
// and tests check it without painting.
class RowLayout
{
public:
    // The row's geometry, in points.
    static constexpr qreal listSidePadding = 14;
    static constexpr qreal paddingX = 12;
    static constexpr qreal paddingY = 10;
    static constexpr qreal spacing = 12;
    static constexpr qreal minimumSpace = 6;
    static constexpr qreal tileSide = 38;
    static constexpr qreal trailingWidth = 128;
    static constexpr qreal titleSpacing = 6;
    static constexpr qreal addressSpacing = 5;
    static constexpr qreal pinSize = 8.5;
    static constexpr qreal networkMarkSize = 10;

    struct Fonts
    {
        ExactFont name;
        ExactFont tag;
        ExactFont address;
        ExactFont dot;
        ExactFont pid;
        ExactFont folder;
        ExactFont metric;
        ExactFont statusLabel;
        ExactFont latency;
    };
    // The row's fonts, built once.
    static const Fonts &fonts();

    // A text as placed on its line: `x` from the line's start; an empty `text` is not shown.
    struct Piece
    {
        QString text;
        qreal x = 0;
        qreal width = 0;
        bool whole = false; // shown without cutting
    };

    struct Title
    {
        qreal pinWidth = 0; // the pin icon's width at the line's start; 0 when unpinned
        Piece name;
        Piece tag;
    };

    struct Address
    {
        Piece address;
        Piece network; // the mark of a server reachable from the network; its text is empty
        Piece dot;
        Piece pid;
    };

    // The width of the details column in a list `listWidth` wide.
    static qreal detailsWidth(qreal listWidth);

    // The name yields last: the tag is cut first and left out once too little of it would
    // show; only then is the name cut at its end.
    static Title title(qreal width, const QString &name, const QString &tag, bool pinned);
    // The port always shows whole: should even the address not fit, its start gives way.
    // The process id follows whole where it fits, else cut at its end while a digit of it
    // shows, else it and its dot are left out.
    // `workers`: other processes serving the same socket, shown as "+N" after the pid.
    // `container`, when given, stands where the process id would (a container has none).
    // `network`: a mark follows the address, where the address shows whole and the mark fits.
    static Address address(qreal width, qint64 port, qint64 pid, qsizetype workers = 0,
                           const QString &container = QString(), bool network = false);
};
