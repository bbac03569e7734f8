#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPointF>
#include <QString>

class QPainter;

// A font at a pixel size that may be fractional (13.5, 8.5 ...), measured and drawn at
// exactly that size. Qt rounds every font request to whole pixels, so a fractional size is
// held as the same font at a whole multiple of it, and measured and drawn scaled back down.
// For the views' thread only.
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

    // Taken once: a font's metrics do not change, and every row's height is made of them.
    qreal ascent() const { return m_ascent; }
    qreal height() const { return m_height; }
    // Remembered per text: rows repaint with the same names and addresses on every probe's
    // answer, and measuring shapes the text each time.
    qreal advance(const QString &text) const;
    QString elided(const QString &text, Qt::TextElideMode mode, qreal width) const;

    // Draws `text` with its baseline's start at `baseline`, in the painter's pen.
    void draw(QPainter *painter, const QPointF &baseline, const QString &text) const;

private:
    qreal m_pixelSize;
    qreal m_scale;
    QFont m_font;
    QFontMetricsF m_metrics;
    qreal m_ascent;
    qreal m_height;
    mutable QHash<QString, qreal> m_advances;
};
