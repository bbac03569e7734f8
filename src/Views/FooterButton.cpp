/*
 * Draws a flat button from a symbol and a caption and tracks the pointer itself to decide its
 * colours. Enter, leave, show and hide events all feed setHovering(), which repaints on a change,
 * and paintEvent() reads that flag together with the button's pressed and focus states. sizeHint()
 * and paintEvent() measure the content with the same font and constants, so a change to one has to
 * be made in the other.
 */
#include "Views/FooterButton.h"

#include "Views/Icons.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal paddingX = 10;
constexpr qreal spacing = 5;
constexpr qreal symbolSize = 11;

} // namespace

FooterButton::FooterButton(const QString &symbol, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(label);
    setFont(ViewStyle::systemFont(12, QFont::Medium));
    // From the keyboard only: a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FooterButton::sizeHint() const
{
    // Padding, symbol, gap, caption, padding, rounded up so the caption is not cut: a symbol 11
    // wide and a caption of 22.4 make 38.4, with padding 58.4, so 59.
    const qreal content = Icons::size(m_symbol, symbolSize).width() + spacing +
                          QFontMetricsF(font()).horizontalAdvance(text());
    return QSize(static_cast<int>(std::ceil(content + 2 * paddingX)), height);
}

void FooterButton::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    update();
}

void FooterButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void FooterButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

// Shown under a resting pointer, a widget gets no enter event until the pointer moves.
void FooterButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    setHovering(rect().contains(mapFromGlobal(QCursor::pos())));
}

// Clears the flag here rather than waiting for a leave event, so the button does not come back
// lit.
void FooterButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    setHovering(false);
}

void FooterButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area(rect());
    // The pressed fill wins over the hover fill, so a press from the keyboard shows even with the
    // pointer elsewhere. The text colour follows the pointer alone.
    if (isDown())
        ViewStyle::fillRoundedRect(&painter, area, 8, ViewStyle::pressedFill(Theme::cardHover()));
    else if (m_hovering)
        ViewStyle::fillRoundedRect(&painter, area, 8, Theme::cardHover());

    const QColor color = m_hovering ? Theme::textStrong() : Theme::textMuted();
    const qreal iconWidth = Icons::size(m_symbol, symbolSize).width();
    const QFontMetricsF metrics(font());
    const qreal content = iconWidth + spacing + metrics.horizontalAdvance(text());
    // Centred, should the layout give more room than asked for.
    const qreal left = std::max(paddingX, (area.width() - content) / 2);
    Icons::paint(&painter, m_symbol, QPointF(left + iconWidth / 2, area.center().y()), symbolSize,
                 color);
    painter.setFont(font());
    painter.setPen(color);
    // Centres the line's full height, not the glyphs: in a height of 28, metrics of height 16 and
    // ascent 12 put the baseline at 14 - 8 + 12 = 18.
    const qreal baseline = area.center().y() - metrics.height() / 2 + metrics.ascent();
    painter.drawText(QPointF(left + iconWidth + spacing, baseline), text());
    if (hasFocus())
        ViewStyle::strokeFocusRing(&painter, area, 8);
}

void FooterButton::keyPressEvent(QKeyEvent *event)
{
    // Enter and Return are tried first; keys not taken there, such as Space, get the base class's
    // button handling.
    if (!ViewStyle::pressOnEnter(this, event))
        QAbstractButton::keyPressEvent(event);
}
