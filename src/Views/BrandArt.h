#pragma once

#include "Platform/ColorScheme.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

// The brand mark: a large centre dot joined by three spokes to two upper dots and one lower
// dot, built from geometry so it is sharp at every size.
namespace BrandArt {

// The mark's outline in `rect`: the spokes' stroked outline, then the three outer dots and
// the centre dot as separate closed subpaths. Fill it with the non-zero winding rule (the
// path already carries that rule). Node positions stretch with the rectangle; spoke width
// and radii follow its smaller side, so the dots stay round.
QPainterPath path(const QRectF &rect);

// The mark filled into a square image `size` points on a side, at `devicePixelRatio`
// device pixels per point, on a transparent background.
QImage menuBarImage(qreal size, qreal devicePixelRatio, const QColor &color = Qt::black);

// A monochrome icon of the mark for the tray, drawn on demand at whatever size and pixel
// ratio the tray asks for. Marked as a mask, so platforms that tint such icons may.
QIcon menuBarIcon(qreal size, const QColor &color = Qt::black);

// The sizes the tray icon is drawn at, each from the geometry, so a panel that asks for one
// of them gets no scaled copy.
inline constexpr int traySizes[] = {16, 18, 22, 24, 32, 48, 64};

// The mark for the tray, for the desktop's colour scheme: a dark glyph for a light scheme, a
// light one for a dark scheme, and without a preference a light glyph in a dark halo as wide
// as its spokes, which reads on light, dark and coloured panels. Pixmaps at traySizes, at
// 1x and 2x.
QIcon trayIcon(ColorScheme scheme);
// The glyph colour trayIcon() uses for `scheme`.
QColor trayGlyphColor(ColorScheme scheme);

// The application's icon, as the packaging draws it (the mark in the accent colour on a
// rounded dark square), at the sizes window managers and task switchers ask for.
QIcon appIcon();

// The name of the installed symbolic icon, which tray hosts that recolour symbolic icons
// tint to their panel.
QString symbolicIconName();

} // namespace BrandArt
