#pragma once

#include "Views/ExactFont.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QMenu;
class QPainter;

// What the bars, the search field and the states share in drawing: fonts sized in points
// (a point is a device-independent pixel), colour arithmetic, rounded shapes, and the dark
// palette for the parts the style draws (menus, tooltips, text selection).
namespace ViewStyle {

// The interface face (the embedded Inter) at `size` points and `weight`; also where the
// rounded design is asked for. Qt draws fonts at whole pixel sizes only, so a fractional
// size is rounded here: text at such sizes is drawn through exactText().
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The embedded fixed-width face, JetBrains Mono.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);
// The same faces at exactly `size`, fractions kept.
ExactFont exactText(qreal size, QFont::Weight weight = QFont::Normal);
ExactFont exactMonospaced(qreal size, QFont::Weight weight = QFont::Normal);
// Digits of equal width, so counts that change in place do not shift.
QFont tabularDigits(QFont font);
// The one size of every menu's entries.
QFont menuFont();
// Gives a menu the interface's palette, font, edge and dividers.
void styleMenu(QMenu *menu);

// The families of the embedded faces, registered with the application on first use.
QString textFamily();
QString monospacedFamily();

// `from` at t = 0, `to` at t = 1, every channel (alpha too) in between.
QColor mix(const QColor &from, const QColor &to, qreal t);
QColor withOpacity(QColor color, qreal opacity);
// A button's fill while it is held down: its hover fill at twice the opacity.
QColor pressedFill(const QColor &hoverFill);

void fillRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color);
// A one-point outline just inside the shape's edge, crisp when the shape lies on whole
// pixels.
void strokeRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color);

// The keyboard focus's outline, drawn as the search field draws its own: a one-point line in
// the accent at 70 %, just inside the control's rounded shape.
void strokeFocusRing(QPainter *painter, const QRectF &rect, qreal radius);
// Enter and Return press a focused button as Space does; true when `event` was one of them.
bool pressOnEnter(QAbstractButton *button, QKeyEvent *event);
// Makes the first entry of a menu just opened from the keyboard the current one, as the Down
// key would, so that the keyboard and a screen reader start there.
void focusFirstEntry(QMenu *menu);

// A label drawn in `font` and `color` on no background of its own.
void styleLabel(QLabel *label, const QFont &font, const QColor &color);

// The palette that makes the style's own drawing (menus, tooltips, check marks, selected
// text) match the interface's dark scheme.
QPalette palette();

} // namespace ViewStyle
