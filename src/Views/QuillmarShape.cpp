/*
 * Fills the outline from BrandArt with one colour, through a static routine that the widget's own
 * painting shares with outside painters.
 */
#include "Views/QuillmarShape.h"

#include "Views/BrandArt.h"

#include <QPainter>

QuillmarShape::QuillmarShape(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QColor QuillmarShape::color() const
{
    // Looked up on each call, so an unset colour follows a changed palette.
    return m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
}

void QuillmarShape::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void QuillmarShape::paint(QPainter *painter, const QRectF &rect, const QColor &color)
{
    // The painter may be the caller's, so its pen and hints are put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->fillPath(BrandArt::path(rect), color);
    painter->restore();
}

void QuillmarShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(&painter, rect(), color());
}
