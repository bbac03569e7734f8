#pragma once

#include <QProxyStyle>

// The style's menus, with their edge and dividers in the palette's border colours: the
// style's own derive both from the window colour and nearly vanish on the dark interface.
class MenuStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // The instance every menu of the interface shares; it lives as long as the application.
    static MenuStyle *shared();

    // The fill behind the entries.
    static QColor panel();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    MenuStyle();
};
