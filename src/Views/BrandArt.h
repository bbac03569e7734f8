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

// The mark for the tray, for the desktop's colour scheme: a dark glyph for a light scheme, a
// light one for a dark scheme, and without a preference a light glyph in a dark rim, which
// reads on panels of either kind. Pixmaps at the usual tray sizes, at 1x and 2x.
QIcon trayIcon(ColorScheme scheme);
// The glyph colour trayIcon() uses for `scheme`.
QColor trayGlyphColor(ColorScheme scheme);

// The name of the installed symbolic icon, which tray hosts that recolour symbolic icons
// tint to their panel.
QString symbolicIconName();

} // namespace BrandArt
