#include "Views/MenuStyle.h"

#include "Views/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include <cmath>

namespace {

constexpr int dividerInset = 8;

} // namespace

MenuStyle::MenuStyle() : QProxyStyle() {}

MenuStyle *MenuStyle::shared()
{
    static MenuStyle *style = [] {
        auto *created = new MenuStyle;
        created->setParent(qApp);
        return created;
    }();
    return style;
}

QColor MenuStyle::panel()
{
    return Theme::canvas();
}

void MenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                              QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case PE_PanelMenu:
        painter->fillRect(option->rect, panel());
        return;
    case PE_FrameMenu: {
        // One pixel on the half pixel inside the edge, so it is a full-strength line.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(Theme::borderStrong(), 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRect(option->rect).adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    if (element == CE_MenuItem) {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(option->rect, panel());
            const QRect &r = option->rect;
            const int y = r.top() + r.height() / 2;
            painter->fillRect(QRect(r.left() + dividerInset, y, r.width() - 2 * dividerInset, 1),
                              Theme::border());
            return;
        }
    }
    if (element == CE_MenuEmptyArea) {
        painter->fillRect(option->rect, panel());
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

int MenuStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                           const QWidget *widget) const
{
    // Room for the one-pixel edge on every side.
    if (metric == PM_MenuPanelWidth)
        return 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
