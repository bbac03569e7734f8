#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QString>

class QPainter;

// A font at a pixel size that may be fractional (13.5, 8.5 ...), measured and drawn at
// exactly that size. Qt rounds every font request to whole pixels, so a fractional size is
// held as the same font at a whole multiple of it, and measured and drawn scaled back down.
class ExactFont
{
public:
    // `font` gives the family, weight and letter spacing (at `pixelSize`); its own size is
    // ignored.
    ExactFont(const QFont &font, qreal pixelSize);

    qreal pixelSize() const { return m_pixelSize; }
    // The font actually asked of Qt, at pixelSize() × scale().
    const QFont &font() const { return m_font; }
    qreal scale() const { return m_scale; }

    qreal ascent() const { return m_metrics.ascent() / m_scale; }
    qreal height() const { return m_metrics.height() / m_scale; }
    qreal advance(const QString &text) const { return m_metrics.horizontalAdvance(text) / m_scale; }
    QString elided(const QString &text, Qt::TextElideMode mode, qreal width) const;

    // Draws `text` with its baseline's start at `baseline`, in the painter's pen.
    void draw(QPainter *painter, const QPointF &baseline, const QString &text) const;

private:
    qreal m_pixelSize;
    qreal m_scale;
    QFont m_font;
    QFontMetricsF m_metrics;
};
