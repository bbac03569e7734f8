/*
 * Holds a font enlarged by 1, 2, 4 or 8 so that its pixel size is whole, and divides every
 * measurement by that factor. Widths given by callers are multiplied by it before they reach the
 * metrics, and drawing shrinks the painter by it.
 */
#include "Views/ExactFont.h"

#include <QPainter>

#include <cmath>

namespace {

// The smallest of 1, 2, 4 and 8 that makes `size` whole; sizes finer than an eighth of a
// pixel are rounded to it.
qreal wholeMultiple(qreal size)
{
    for (qreal scale : {1.0, 2.0, 4.0}) {
        const qreal scaled = size * scale;
        if (std::abs(scaled - std::round(scaled)) < 1e-6)
            return scale;
    }
    // 8.3 ends here: 66.4 is rounded to 66 in scaledFont(), so it shows at 8.25.
    return 8.0;
}

QFont scaledFont(QFont font, qreal pixelSize, qreal scale)
{
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize * scale))));
    // Absolute spacing is in pixels and must grow with the font; percentage spacing already
    // follows it.
    if (font.letterSpacingType() == QFont::AbsoluteSpacing && font.letterSpacing() != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing() * scale);
    return font;
}

} // namespace

// The initialisers build on each other, so the members' declaration order matters: scale, font,
// metrics, then ascent and height.
ExactFont::ExactFont(const QFont &font, qreal pixelSize)
    : m_pixelSize(pixelSize), m_scale(wholeMultiple(pixelSize)),
      m_font(scaledFont(font, pixelSize, m_scale)), m_metrics(m_font),
      m_ascent(m_metrics.ascent() / m_scale), m_height(m_metrics.height() / m_scale)
{}

qreal ExactFont::advance(const QString &text) const
{
    if (const auto known = m_advances.constFind(text); known != m_advances.constEnd())
        return *known;
    // Bounded: texts that come and go (latencies, statistics) would otherwise pile up.
    if (m_advances.size() >= 1024)
        m_advances.clear();
    const qreal width = m_metrics.horizontalAdvance(text) / m_scale;
    m_advances.insert(text, width);
    return width;
}

QString ExactFont::elided(const QString &text, Qt::TextElideMode mode, qreal width) const
{
    return m_metrics.elidedText(text, mode, width * m_scale);
}

void ExactFont::draw(QPainter *painter, const QPointF &baseline, const QString &text) const
{
    painter->setFont(m_font);
    if (m_scale == 1.0) {
        painter->drawText(baseline, text);
        return;
    }
    painter->save();
    // Moving before scaling keeps `baseline` in the caller's coordinates.
    painter->translate(baseline);
    painter->scale(1.0 / m_scale, 1.0 / m_scale);
    painter->drawText(QPointF(0, 0), text);
    painter->restore();
}
