/*
 * Builds the mark's outline from a few fractions and fills it into images, pixmaps and icons.
 * path() is the single source of the shape. menuBarImage() and the icon engine behind
 * menuBarIcon() fill it on request through one helper, while trayIcon() and appIcon() paint it
 * ahead of time into a set of pixmaps. No state is kept between calls; the engine holds just the
 * size and colour it was made with. The functions that make pixmaps need a running
 * QGuiApplication.
 */
#include "Views/BrandArt.h"

#include "Views/Theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include <array>

namespace {

// The outer nodes as fractions of the rectangle, y downward: upper left, upper right,
// lower centre.
constexpr std::array<QPointF, 3> outer{{{0.23, 0.28}, {0.77, 0.28}, {0.5, 0.83}}};
// Fractions of the rectangle's smaller side. For a side of 100 the spokes are 8.5 wide, the outer
// dots have a radius of 11.5 and the centre dot one of 15.5.
constexpr qreal spokeWidth = 0.085;
constexpr qreal nodeRadius = 0.115;
constexpr qreal centreRadius = 0.155;

void addCircle(QPainterPath &path, const QPointF &centre, qreal radius)
{
    path.addEllipse(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius));
}

void fill(QPainter &painter, const QRectF &rect, const QColor &color)
{
    // The hint stays set on the caller's painter, which is why the engine's paint() wraps this
    // call in save() and restore().
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(BrandArt::path(rect), color);
}

// Draws the mark for each request instead of scaling one bitmap, so the tray gets crisp
// pixels at any scale factor.
class MarkEngine : public QIconEngine
{
public:
    MarkEngine(qreal size, QColor color) : m_size(size), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        fill(*painter, rect, m_color);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        // Takes the requested size as device pixels and turns it into points, which menuBarImage()
        // multiplies back: 44 by 44 at scale 2 gives a side of 22 and an image of 44 pixels that
        // carries the ratio 2.
        const qreal side = qMin(size.width(), size.height()) / scale;
        QPixmap pixmap = QPixmap::fromImage(BrandArt::menuBarImage(side, scale, m_color));
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The mark is drawn in a square, so a request of 24 by 16 is answered with 16 by 16, the
        // size scaledPixmap() produces for it at scale 1.
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        const int side = qRound(m_size);
        return {QSize(side, side)};
    }

    // QIcon calls this when a shared icon has to detach, and owns the copy. Size and colour are
    // the engine's whole state.
    QIconEngine *clone() const override { return new MarkEngine(m_size, m_color); }
    QString key() const override { return QStringLiteral("QuillmarMark"); }

    void virtual_hook(int id, void *data) override
    {
        // For this id `data` points to a bool. The engine can draw at any time, so the icon must
        // not count as null; other ids go to the base class.
        if (id == QIconEngine::IsNullHook) {
            *static_cast<bool *>(data) = false;
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    qreal m_size;
    QColor m_color;
};

} // namespace

namespace BrandArt {

QPainterPath path(const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    // In a rectangle of 100 by 50 at the origin the nodes lie at (23, 14), (77, 14) and (50,
    // 41.5), but widths and radii follow 50: the spokes are 4.25 wide and the outer dots have a
    // radius of 5.75.
    const qreal m = qMin(w, h);
    const QPointF c(rect.x() + w * 0.5, rect.y() + h * 0.5);

    std::array<QPointF, 3> nodes;
    QPainterPath spokes;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        nodes[i] = QPointF(rect.x() + outer[i].x() * w, rect.y() + outer[i].y() * h);
        spokes.moveTo(c);
        spokes.lineTo(nodes[i]);
    }

    QPainterPathStroker stroker;
    stroker.setWidth(spokeWidth * m);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    QPainterPath result = stroker.createStroke(spokes);

    for (const QPointF &node : nodes)
        addCircle(result, node, nodeRadius * m);
    addCircle(result, c, centreRadius * m);
    // The dots overlap the ends of the spokes. Under the default odd-even rule areas covered twice
    // would turn into holes.
    result.setFillRule(Qt::WindingFill);
    return result;
}

QImage menuBarImage(qreal size, qreal devicePixelRatio, const QColor &color)
{
    // A negative size is clamped to 0, and a fraction is rounded: 18 points at 1.25 are 22.5, so
    // 23 pixels.
    const int pixels = qMax(0, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    if (pixels == 0)
        return image;
    // The image already carries its pixel ratio, so the painter works in points. An empty image
    // has returned above, as a painter cannot begin on it.
    QPainter painter(&image);
    fill(painter, QRectF(0, 0, size, size), color);
    return image;
}

QIcon menuBarIcon(qreal size, const QColor &color)
{
    // The icon takes ownership of the engine.
    QIcon icon(new MarkEngine(size, color));
    icon.setIsMask(true);
    return icon;
}

QColor trayGlyphColor(ColorScheme scheme)
{
    // Without a preference the glyph is the light one too; trayIcon() adds the halo that sets it
    // off from a light panel.
    switch (scheme) {
    case ColorScheme::light:
        return Theme::canvas();
    case ColorScheme::dark:
    case ColorScheme::noPreference:
        break;
    }
    return Theme::textStrong();
}

QIcon trayIcon(ColorScheme scheme)
{
    QIcon icon;
    for (int side : traySizes) {
        for (qreal ratio : {1.0, 2.0}) {
            QPixmap pixmap(QSize(side, side) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // One eighteenth of the side stays free at each edge: 1 point at 18, leaving 16 for
            // the mark.
            const qreal inset = side / 18.0;
            const QPainterPath mark =
                path(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
            if (scheme == ColorScheme::noPreference) {
                // A halo as wide as the spokes: the mark reads as a dark shape on a light
                // panel and as a light one on a dark or coloured panel.
                QPainterPathStroker halo;
                // The stroke is centred on the outline, so half its width lies outside the mark.
                // At 22 it is 4 wide and shows 2 points; at 16 the lower limit of 1.5 applies.
                halo.setWidth(2 * std::max(1.5, side / 11.0));
                halo.setJoinStyle(Qt::RoundJoin);
                painter.fillPath(halo.createStroke(mark).united(mark), Theme::canvas());
            }
            painter.fillPath(mark, trayGlyphColor(scheme));
            // Painting must be over before the icon takes the pixmap.
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

QIcon appIcon()
{
    // The packaging's geometry, on a canvas of 256.
    constexpr qreal canvas = 256.0, corner = 56.0, inset = 44.0;
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lets the geometry below be written for the canvas of 256. At 64 the scale is 0.25, so
        // the corner radius becomes 14, the inset 11 and the mark 42 wide.
        painter.scale(side / canvas, side / canvas);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::elevated());
        painter.drawRoundedRect(QRectF(0, 0, canvas, canvas), corner, corner);
        painter.fillPath(path(QRectF(inset, inset, canvas - 2 * inset, canvas - 2 * inset)),
                         Theme::accent());
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString symbolicIconName()
{
    return QStringLiteral("io.quillmar.Quillmar-symbolic");
}

} // namespace BrandArt
