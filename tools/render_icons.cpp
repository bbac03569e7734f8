// Renders the application icon from the brand mark at build time: an SVG and PNGs of the
// usual sizes, so no picture is ever committed or drawn by hand.
//   render_icons OUTPUT_DIR
#include "Views/BrandArt.h"
#include "Views/Theme.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Writes the same artwork two ways: as SVG text built from path data, and as PNGs painted by Qt.
// Both start from mark() and the constants here, in a square of 256 units, so a change to those
// reaches both. The background, colours and fill are set separately, once in the SVG template in
// main() and once in paint(), and have to be changed together. main() stops with 1 at the first
// file it cannot write, leaving the files before it in place.
constexpr qreal canvasSide = 256.0;
constexpr qreal cornerRadius = 56.0;
// Kept free on each side, so the mark gets 256 - 2 * 44 = 168 units each way.
constexpr qreal markInset = 44.0;

QString number(qreal value)
{
    // Fixed notation never gives an exponent, and QString::number ignores the locale, so the
    // decimal separator is a dot, as SVG needs: 44 becomes "44.00".
    return QString::number(value, 'f', 2);
}

// The path as SVG path data, curve for curve.
QString svgPathData(const QPainterPath &path)
{
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += u'M' + number(e.x) + u' ' + number(e.y);
            break;
        case QPainterPath::LineToElement:
            d += u'L' + number(e.x) + u' ' + number(e.y);
            break;
        case QPainterPath::CurveToElement: {
            // QPainterPath stores a cubic as three elements: this one holds the first control
            // point, the next two the second control point and the end point. SVG's C takes them
            // in the same order.
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element to = path.elementAt(i + 2);
            d += u'C' + number(e.x) + u' ' + number(e.y) + u' ' + number(c2.x) + u' ' +
                 number(c2.y) + u' ' + number(to.x) + u' ' + number(to.y);
            // Skips the two data elements just read; the loop's own ++i then moves on to the next
            // command.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    // No Z is written: filling closes open subpaths by itself, and both SVGs only fill. A stroke
    // would need it.
    return d;
}

QPainterPath mark()
{
    return BrandArt::path(
        QRectF(markInset, markInset, canvasSide - 2 * markInset, canvasSide - 2 * markInset));
}

// Draws in canvas units, so the caller scales the painter first.
void paint(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::elevated());
    painter.drawRoundedRect(QRectF(0, 0, canvasSide, canvasSide), cornerRadius, cornerRadius);
    painter.fillPath(mark(), Theme::accent());
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the application object, which picks its platform plugin as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Builds run without a session: a private runtime folder keeps Qt from warning about it.
    const QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_icons OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    QFile svg(out.filePath(QStringLiteral("io.quillmar.Quillmar.svg")));
    if (!svg.open(QIODevice::WriteOnly))
        return 1;
    const QString side = number(canvasSide);
    // The arg() with several strings fills all places in one pass, so the inserted text is not
    // searched for markers again.
    svg.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                             "viewBox=\"0 0 %1 %1\">\n"
                             "  <rect width=\"%1\" height=\"%1\" rx=\"%2\" fill=\"%3\"/>\n"
                             "  <path fill-rule=\"nonzero\" fill=\"%4\" d=\"%5\"/>\n</svg>\n")
                  .arg(side, number(cornerRadius), Theme::elevated().name(), Theme::accent().name(),
                       svgPathData(mark()))
                  .toUtf8());
    svg.close();

    // The symbolic icon: the glyph alone in one colour, which hosts replace with their
    // panel's text colour (GTK recolours every fill; KDE follows the ColorScheme-Text class).
    QFile symbolic(out.filePath(BrandArt::symbolicIconName() + QStringLiteral(".svg")));
    if (!symbolic.open(QIODevice::WriteOnly))
        return 1;
    // The mark spans 16 of 18 parts of the side: an inset of about 0.89 leaves about 14.22 of the
    // 16 units.
    const qreal inset = 16.0 / 18.0;
    symbolic.write(
        QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
            "viewBox=\"0 0 16 16\">\n"
            "  <style id=\"current-color-scheme\">.ColorScheme-Text{color:#2e3436;}</style>\n"
            "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"nonzero\" "
            "d=\"%1\"/>\n</svg>\n")
            .arg(svgPathData(BrandArt::path(QRectF(inset, inset, 16 - 2 * inset, 16 - 2 * inset))))
            .toUtf8());
    symbolic.close();

    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the corners outside the rounded square are
        // never painted.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The division is in floating point because canvasSide is qreal: 16 / 256 gives 0.0625,
        // which turns the mark's inset of 44 into 2.75 pixels.
        painter.scale(size / canvasSide, size / canvasSide);
        paint(painter);
        painter.end();
        const QString dir = out.filePath(QStringLiteral("%1x%1").arg(size));
        QDir().mkpath(dir);
        if (!image.save(dir + QStringLiteral("/io.quillmar.Quillmar.png")))
            return 1;
    }
    return 0;
}
