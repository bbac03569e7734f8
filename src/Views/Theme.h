#pragma once

#include <QColor>

// The interface's one palette: a fixed dark scheme that never follows the system's
// appearance. The translucent whites lighten whatever lies beneath them, in practice
// `canvas`, so cards and borders read as faint lifts of the background.
namespace Theme {

QColor canvas();
QColor elevated();
QColor card();
QColor cardHover();
QColor border();
QColor borderStrong();
QColor textStrong();
QColor text();
QColor textMuted();
QColor textFaint();
QColor accent();
QColor online();
QColor offline();
QColor pending();

} // namespace Theme
