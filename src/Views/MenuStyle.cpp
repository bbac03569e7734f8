#include "Views/MenuStyle.h"

#include "Views/Theme.h"

#include "Views/ViewStyle.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOptionMenuItem>

#include <cmath>

namespace {

constexpr int dividerInset = 8;
// The highlight: a rounded tile inset from the menu's edge.
constexpr int highlightInset = 4;
constexpr qreal highlightRadius = 5;
// The submenu chevron: its half height and where its tip sits from the entry's right end.
constexpr qreal chevronHalf = 3.5;
constexpr qreal chevronRight = 12;

// The chevron of a submenu entry, pointing to the side the submenu opens on.
void paintChevron(QPainter *painter, const QRect &entry, bool left, const QColor &color)
{
    const qreal tipX = entry.right() + 1 - chevronRight;
    const qreal y = entry.top() + entry.height() / 2.0;
    const qreal reach = left ? chevronHalf : -chevronHalf;
    QPainterPath path;
    const qreal tip = left ? tipX - 2 * chevronHalf : tipX;
    path.moveTo(tip + reach, y - chevronHalf);
    path.lineTo(tip, y);
    path.lineTo(tip + reach, y + chevronHalf);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    painter->restore();
}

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
        if (item) {
            // The style's highlight is a full-width bar in the accent colour; here it is a
            // rounded tile in the hover colour, and the entry keeps its own text colour.
            painter->fillRect(option->rect, panel());
            const bool lit = (item->state & State_Selected) && (item->state & State_Enabled);
            if (lit) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                ViewStyle::fillRoundedRect(
                    painter, QRectF(option->rect.adjusted(highlightInset, 0, -highlightInset, 0)),
                    highlightRadius, Theme::cardHover());
                painter->restore();
            }
            QStyleOptionMenuItem plain(*item);
            plain.state &= ~State_Selected;
            const bool submenu = plain.menuItemType == QStyleOptionMenuItem::SubMenu;
            if (submenu)
                plain.menuItemType = QStyleOptionMenuItem::Normal;
            QProxyStyle::drawControl(element, &plain, painter, widget);
            if (submenu) {
                const auto *menu = qobject_cast<const QMenu *>(widget);
                const QAction *action = menu ? menu->actionAt(option->rect.center()) : nullptr;
                const bool left = menu && action && submenuOpensLeft(menu, action);
                paintChevron(painter, option->rect, left,
                             lit ? Theme::textStrong() : Theme::textMuted());
            }
            return;
        }
    }
    if (element == CE_MenuEmptyArea) {
        painter->fillRect(option->rect, panel());
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

bool MenuStyle::submenuOpensLeft(const QMenu *menu, const QAction *action)
{
    const QMenu *submenu = action->menu();
    if (!submenu)
        return false;
    // Where the menu places it: to the right of the entry, unless it would pass the right
    // end of the screen; then to the left.
    const QRect entry = menu->actionGeometry(const_cast<QAction *>(action));
    const QPoint at = menu->mapToGlobal(QPoint(entry.right() + 1, entry.top()));
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = menu->screen();
    const int width = submenu->isVisible() ? submenu->width() : submenu->sizeHint().width();
    return at.x() + width - 1 > screen->availableGeometry().right();
}

int MenuStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                           const QWidget *widget) const
{
    // Room for the one-pixel edge on every side.
    if (metric == PM_MenuPanelWidth)
        return 1;
    // Room above the first entry and below the last, so their highlight clears the edge as
    // it does at the sides.
    if (metric == PM_MenuVMargin)
        return highlightInset;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
