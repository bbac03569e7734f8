#pragma once

#include <QProxyStyle>

class QAction;
class QMenu;

// The style's menus in the palette: their edge and dividers in the border colours (the
// style's own derive both from the window colour and nearly vanish on the dark interface),
// the highlighted entry on a rounded tile in the hover colour, and a submenu's chevron
// pointing to the side it opens on.
class MenuStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // The instance every menu of the interface shares; it lives as long as the application.
    static MenuStyle *shared();

    // The fill behind the entries.
    static QColor panel();
    // Whether the entry's submenu, opened now, would open to the left of the menu: there is
    // no room for it on the right.
    static bool submenuOpensLeft(const QMenu *menu, const QAction *action);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    MenuStyle();
};
