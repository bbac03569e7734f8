#pragma once

#include "Platform/ColorScheme.h"

#include <QObject>
#include <QRect>

// The app's presence in the panel, whichever protocol the panel speaks: a click asks for
// the popover, the small menu ("Open Quillmar", "Quit") for the window or the end.
class Tray : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Puts the icon in the panel.
    virtual void show() = 0;
    // Redraws the icon for the desktop's light or dark scheme.
    virtual void setColorScheme(ColorScheme scheme) = 0;
    // What the icon's tooltip tells under its name, "Quillmar", such as "2 of 5 running";
    // screen readers read the two as the icon's name and description.
    virtual void setSummary(const QString &summary) = 0;

Q_SIGNALS:
    // `anchor` is where the popover belongs: the icon's geometry, or the point the panel
    // reported for the click as a 1 × 1 rectangle; empty when the panel tells nothing.
    void popoverRequested(const QRect &anchor);
    void windowRequested();
    void quitRequested();
};
