#include "Views/BrandArt.h"
#include "Views/QuillmarShape.h"
#include "Views/Theme.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

QImage render(const QPainterPath &path, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::black);
    return image;
}

int alphaAt(const QImage &image, QPointF point)
{
    return qAlpha(image.pixel(point.toPoint()));
}

} // namespace

class Tst_brandart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void geometry_data();
    void geometry();
    void overlapsStayFilled();
    void mirrorSymmetric();
    void scalesWithTheRectangle();
    void menuBarImage();
    void shapeWidgetFillsItsRect();
    void trayIconReadsOnItsPanel_data();
    void trayIconReadsOnItsPanel();
    void trayIconHasItsOwnPixmapAtEachSize();
    void appIconForTheWindowManager();
};

Q_DECLARE_METATYPE(ColorScheme)

void Tst_brandart::geometry_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QList<QPointF>>("nodes"); // upper left, upper right, lower, centre
    QTest::addColumn<qreal>("nodeRadius");
    QTest::addColumn<qreal>("centreRadius");
    QTest::addColumn<qreal>("spokeWidth");

    using Points = QList<QPointF>;
    QTest::newRow("18 x 18 at the origin")
        << QRectF(0, 0, 18, 18) << Points{{4.14, 5.04}, {13.86, 5.04}, {9, 14.94}, {9, 9}} << 2.07
        << 2.79 << 1.53;
    QTest::newRow("40 x 20: nodes stretch, sizes follow the short side")
        << QRectF(0, 0, 40, 20) << Points{{9.2, 5.6}, {30.8, 5.6}, {20, 16.6}, {20, 10}} << 2.3
        << 3.1 << 1.7;
    QTest::newRow("20 x 40: taller than wide")
        << QRectF(0, 0, 20, 40) << Points{{4.6, 11.2}, {15.4, 11.2}, {10, 33.2}, {10, 20}} << 2.3
        << 3.1 << 1.7;
    QTest::newRow("offset origin")
        << QRectF(100, 50, 18, 18)
        << Points{{104.14, 55.04}, {113.86, 55.04}, {109, 64.94}, {109, 59}} << 2.07 << 2.79
        << 1.53;
}

// Dots and spokes where the geometry puts them, and their sizes, probed just inside and
// just outside each edge.
void Tst_brandart::geometry()
{
    QFETCH(QRectF, rect);
    QFETCH(QList<QPointF>, nodes);
    QFETCH(qreal, nodeRadius);
    QFETCH(qreal, centreRadius);
    QFETCH(qreal, spokeWidth);

    const QPainterPath path = BrandArt::path(rect);
    QCOMPARE(path.fillRule(), Qt::WindingFill);

    // The outermost ink is the outer dots: the round caps end inside them.
    const QRectF bounds = path.boundingRect();
    constexpr qreal e = 0.02;
    QVERIFY(qAbs(bounds.left() - (nodes[0].x() - nodeRadius)) < e);
    QVERIFY(qAbs(bounds.right() - (nodes[1].x() + nodeRadius)) < e);
    QVERIFY(qAbs(bounds.top() - (nodes[0].y() - nodeRadius)) < e);
    QVERIFY(qAbs(bounds.bottom() - (nodes[2].y() + nodeRadius)) < e);

    const QPointF centre = nodes[3];
    constexpr qreal d = 0.05;
    for (int i = 0; i < 3; ++i) {
        const QPointF node = nodes[i];
        QVERIFY(path.contains(node));
        // Away from the spoke: straight out from the centre.
        const QPointF out =
            (node - centre) / std::hypot(node.x() - centre.x(), node.y() - centre.y());
        QVERIFY(path.contains(node + out * (nodeRadius - d)));
        QVERIFY(!path.contains(node + out * (nodeRadius + d)));

        // Across the spoke, halfway along it.
        const QPointF middle = (node + centre) / 2;
        const QPointF across(-out.y(), out.x());
        QVERIFY(path.contains(middle + across * (spokeWidth / 2 - d)));
        QVERIFY(!path.contains(middle + across * (spokeWidth / 2 + d)));
        QVERIFY(path.contains(middle - across * (spokeWidth / 2 - d)));
        QVERIFY(!path.contains(middle - across * (spokeWidth / 2 + d)));
    }
    // The centre dot, probed sideways, where no spoke runs.
    QVERIFY(path.contains(centre + QPointF(centreRadius - d, 0)));
    QVERIFY(!path.contains(centre + QPointF(centreRadius + d, 0)));
    QVERIFY(path.contains(centre - QPointF(centreRadius - d, 0)));
    QVERIFY(!path.contains(centre - QPointF(centreRadius + d, 0)));
}

// Spokes and dots overlap; filled by the even-odd rule those overlaps would be holes.
void Tst_brandart::overlapsStayFilled()
{
    const QImage image = render(BrandArt::path(QRectF(0, 0, 180, 180)), QSize(180, 180));
    for (QPointF point : {QPointF(90, 90), QPointF(41.4, 50.4), QPointF(138.6, 50.4),
                          QPointF(90, 149.4), QPointF(90 + 18, 90 + 14.7)})
        QCOMPARE(alphaAt(image, point), 255);
    QCOMPARE(alphaAt(image, QPointF(2, 2)), 0);
    QCOMPARE(alphaAt(image, QPointF(90, 40)), 0); // between the upper dots
}

void Tst_brandart::mirrorSymmetric()
{
    const QImage image = render(BrandArt::path(QRectF(0, 0, 120, 120)), QSize(120, 120));
    const QImage mirrored = image.mirrored(true, false);
    int differing = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAbs(qAlpha(image.pixel(x, y)) - qAlpha(mirrored.pixel(x, y))) > 8)
                ++differing;
        }
    }
    QCOMPARE(differing, 0);
}

void Tst_brandart::scalesWithTheRectangle()
{
    const QPainterPath small = BrandArt::path(QRectF(0, 0, 18, 18));
    const QPainterPath large = BrandArt::path(QRectF(0, 0, 36, 36));
    const QPainterPath scaled = QTransform::fromScale(2, 2).map(small);
    QCOMPARE(large.elementCount(), scaled.elementCount());
    for (int i = 0; i < large.elementCount(); ++i) {
        const QPainterPath::Element a = large.elementAt(i);
        const QPainterPath::Element b = scaled.elementAt(i);
        QCOMPARE(a.type, b.type);
        QVERIFY(qAbs(a.x - b.x) < 1e-6 && qAbs(a.y - b.y) < 1e-6);
    }
}

void Tst_brandart::menuBarImage()
{
    for (qreal ratio : {1.0, 2.0}) {
        const QImage image = BrandArt::menuBarImage(18, ratio);
        QCOMPARE(image.size(), QSize(18, 18) * ratio);
        QCOMPARE(image.devicePixelRatio(), ratio);
        // Opaque black on the centre dot, nothing in the corner.
        QCOMPARE(image.pixelColor(QPoint(9, 9) * ratio), QColor(Qt::black));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // The tray icon draws for the pixel ratio asked, not a scaled-up 18-pixel bitmap.
    const QIcon icon = BrandArt::menuBarIcon(18);
    QVERIFY(!icon.isNull());
    QVERIFY(icon.isMask());
    const QImage sharp = icon.pixmap(QSize(18, 18), 2.0).toImage();
    QCOMPARE(sharp.size(), QSize(36, 36));
    const QImage expected = BrandArt::menuBarImage(18, 2.0);
    QCOMPARE(sharp.convertToFormat(expected.format()), expected);
}

void Tst_brandart::shapeWidgetFillsItsRect()
{
    QuillmarShape shape;
    shape.setColor(QColor(10, 10, 10));
    shape.resize(40, 20);
    const QImage image = shape.grab().toImage();
    QCOMPARE(image.pixelColor(20, 10), QColor(10, 10, 10));       // centre dot
    QCOMPARE(image.pixelColor(QPoint(9, 6)), QColor(10, 10, 10)); // upper left dot, stretched
    QVERIFY(image.pixelColor(QPoint(20, 3)) != QColor(10, 10, 10));
}

namespace {

// The contrast ratio of two opaque colours, from their relative luminance.
qreal contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &color) {
        const auto linear = [](qreal c) {
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
               0.0722 * linear(color.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

void Tst_brandart::trayIconReadsOnItsPanel_data()
{
    QTest::addColumn<ColorScheme>("scheme");
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<qreal>("least"); // the contrast ratio the glyph must reach
    QTest::newRow("light scheme on a light panel")
        << ColorScheme::light << QColor(0xf2, 0xf2, 0xf2) << 7.0;
    QTest::newRow("dark scheme on a dark panel")
        << ColorScheme::dark << QColor(0x22, 0x22, 0x22) << 7.0;
    // Without a preference the panel may be of any kind: one icon must stand off all of them,
    // also the coloured tile a bar puts behind its tray items.
    for (const QColor &panel :
         {QColor(0xff, 0xff, 0xff), QColor(0xf2, 0xf2, 0xf2), QColor(0x22, 0x22, 0x22),
          QColor(0x00, 0x00, 0x00), QColor(0x28, 0x7b, 0xbf)})
        QTest::addRow("no preference on %s", qPrintable(panel.name()))
            << ColorScheme::noPreference << panel << 4.0;
}

void Tst_brandart::trayIconReadsOnItsPanel()
{
    QFETCH(ColorScheme, scheme);
    QFETCH(QColor, panel);
    QFETCH(qreal, least);
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = BrandArt::trayIcon(scheme).pixmap(QSize(22, 22), ratio);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(22, 22));
        QImage shown(pixmap.size(), QImage::Format_RGB32);
        shown.setDevicePixelRatio(pixmap.devicePixelRatio());
        shown.fill(panel);
        {
            QPainter painter(&shown);
            painter.drawPixmap(0, 0, pixmap);
        }
        // The centre dot is the glyph's own colour; the mark, glyph or halo, stands off the
        // panel.
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        QCOMPARE(centre, BrandArt::trayGlyphColor(scheme));
        qreal contrast = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                contrast = std::max(contrast, contrastRatio(shown.pixelColor(x, y), panel));
        }
        QVERIFY2(contrast >= least,
                 qPrintable(QStringLiteral("%1 at %2x").arg(contrast).arg(ratio)));
    }
    QCOMPARE(BrandArt::trayGlyphColor(ColorScheme::light).lightness() < 64, true);
    QCOMPARE(BrandArt::trayGlyphColor(ColorScheme::dark).lightness() > 192, true);
}

// A panel asking for a usual size gets a pixmap drawn at that size, not a scaled copy.
void Tst_brandart::trayIconHasItsOwnPixmapAtEachSize()
{
    const QIcon icon = BrandArt::trayIcon(ColorScheme::noPreference);
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 18, 22, 24, 32}) {
        for (int ratio : {1, 2})
            QVERIFY2(sizes.contains(QSize(side, side) * ratio),
                     qPrintable(QStringLiteral("%1 at %2x").arg(side).arg(ratio)));
        // Its dots are whole and sharp-edged at the centre: the centre dot is solid.
        const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
    }
}

// The window's icon: the mark in the accent colour on the dark square, at the sizes a window
// manager keeps.
void Tst_brandart::appIconForTheWindowManager()
{
    const QIcon icon = BrandArt::appIcon();
    for (int side : {16, 32, 48, 64, 128, 256}) {
        QVERIFY(icon.availableSizes().contains(QSize(side, side)));
        const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage();
        QCOMPARE(image.pixelColor(side / 2, side / 2), Theme::accent()); // the centre dot
        QCOMPARE(image.pixelColor(side / 2, 1), Theme::elevated());      // the square
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);                          // a rounded corner
    }
}

QTEST_MAIN(Tst_brandart)
#include "tst_brandart.moc"
