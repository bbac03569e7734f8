/*
 * Builds the palette's colours afresh on each call, as plain values with no shared state. Fills
 * and borders are white at low opacity, the text colours are opaque greys, and the three status
 * colours take their channels from StatusPalette, so a change there shows here too.
 */
#include "Views/Theme.h"

#include "Models/StatusPalette.h"

namespace {

QColor white(float opacity)
{
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, opacity);
}

} // namespace

namespace Theme {

QColor canvas()
{
    return QColor(10, 10, 10);
}

// Pure black, darker than the canvas despite its name.
QColor elevated()
{
    return QColor(0, 0, 0);
}

QColor card()
{
    return white(0.03f);
}

QColor cardHover()
{
    return white(0.06f);
}

// Over the canvas, 0.09 of white and 0.91 of 10 come to about 32 per channel; borderStrong()
// reaches about 49.
QColor border()
{
    return white(0.09f);
}

QColor borderStrong()
{
    return white(0.16f);
}

QColor textStrong()
{
    return QColor(237, 237, 237);
}

QColor text()
{
    return QColor(199, 199, 199);
}

QColor textMuted()
{
    return QColor(143, 143, 143);
}

QColor textFaint()
{
    return QColor(92, 92, 92);
}

QColor accent()
{
    return QColor(59, 130, 246);
}

QColor online()
{
    return QColor(StatusPalette::online.red, StatusPalette::online.green,
                  StatusPalette::online.blue);
}

QColor offline()
{
    return QColor(StatusPalette::offline.red, StatusPalette::offline.green,
                  StatusPalette::offline.blue);
}

QColor pending()
{
    return QColor(StatusPalette::pending.red, StatusPalette::pending.green,
                  StatusPalette::pending.blue);
}

} // namespace Theme
