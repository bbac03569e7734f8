#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <span>

class QPainter;

class QPainterPath;

// The interface's icons, named by the symbol names the design uses ("server.rack",
// "stop.fill", ...) and drawn from glyphs of the Material Icons font compiled into the
// binary; where the font has no fitting glyph, from a path of our own drawn on the font's
// 24-unit grid with its 2-unit stroke. This is the only place that knows glyph code points.
namespace Icons {

struct Glyph
{
    const char *symbol;   // the design's name
    const char *material; // the Material Icons name of the glyph that stands in for it
    char16_t codePoint;
    // For a drawn icon (no material glyph, code point 0): its outline on the 24-unit grid of
    // the font's em square, filled with the non-zero rule.
    QPainterPath (*drawn)() = nullptr;
};

// Every symbol the interface uses, each mapped once.
std::span<const Glyph> table();
bool contains(QStringView symbol);

// The embedded font's family, registered with the application on first use.
QString fontFamily();

// The icon font for a symbol drawn at `pointSize`: Material glyphs fill about five sixths
// of their em square, so the em is enlarged until the ink reads like a symbol of that
// point size.
QFont font(qreal pointSize);

// The size of the symbol's ink at `pointSize`; empty for an unknown symbol.
QSizeF size(QStringView symbol, qreal pointSize);

// Draws the symbol's glyph in `color`, its ink centred on `center`. An unknown symbol draws
// nothing.
void paint(QPainter *painter, QStringView symbol, const QPointF &center, qreal pointSize,
           const QColor &color);
// The same, centred in `rect`.
void paint(QPainter *painter, QStringView symbol, const QRectF &rect, qreal pointSize,
           const QColor &color);

} // namespace Icons
