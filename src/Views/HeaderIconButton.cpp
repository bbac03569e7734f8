#include "Views/HeaderIconButton.h"

#include "Views/Icons.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QCursor>
#include <QKeyEvent>
#include <QPainter>

HeaderIconButton::HeaderIconButton(const QString &symbol, const QString &help, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setToolTip(help);
    setAccessibleName(help);
    setFixedSize(side, side);
    // From the keyboard only: a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void HeaderIconButton::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    update();
}

void HeaderIconButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void HeaderIconButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

// Shown under a resting pointer, a widget gets no enter event until the pointer moves.
void HeaderIconButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    setHovering(rect().contains(mapFromGlobal(QCursor::pos())));
}

// A hidden widget gets no leave event; it must not come back lit.
void HeaderIconButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    setHovering(false);
}

void HeaderIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, side, side);
    if (isDown())
        ViewStyle::fillRoundedRect(&painter, square, 7, ViewStyle::pressedFill(Theme::cardHover()));
    else if (m_hovering)
        ViewStyle::fillRoundedRect(&painter, square, 7, Theme::cardHover());
    Icons::paint(&painter, m_symbol, square, 12.5,
                 m_hovering ? Theme::textStrong() : Theme::textMuted());
    if (hasFocus())
        ViewStyle::strokeFocusRing(&painter, square, 7);
}

void HeaderIconButton::keyPressEvent(QKeyEvent *event)
{
    if (!ViewStyle::pressOnEnter(this, event))
        QAbstractButton::keyPressEvent(event);
}
