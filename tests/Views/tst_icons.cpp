#include "Models/Framework.h"
#include "Views/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QtTest>

class Tst_icons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everySymbolIsMapped_data();
    void everySymbolIsMapped();
    void glyphsAreTheFontsOwn();
    void drawnIconsKeepTheGridAndStandApart_data();
    void drawnIconsKeepTheGridAndStandApart();
    void paintsCentredInTint_data();
    void paintsCentredInTint();

private:
    QHash<QString, char16_t> m_codepoints; // the font's own name → code point map
    QRawFont m_font;
};

void Tst_icons::initTestCase()
{
    QFile map(QStringLiteral(QUILLMAR_MATERIAL_ICONS_CODEPOINTS));
    QVERIFY2(map.open(QIODevice::ReadOnly), qPrintable(map.fileName()));
    // Lines like: 	"dns": e875,
    static const QRegularExpression entry(
        QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]{4}),)re"));
    for (const QString &line : QString::fromUtf8(map.readAll()).split(u'\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            m_codepoints.insert(match.captured(1), char16_t(match.captured(2).toUInt(nullptr, 16)));
    }
    QVERIFY(m_codepoints.size() > 1000);

    QFile font(QStringLiteral(":/quillmar/MaterialIcons-Regular.ttf"));
    QVERIFY2(font.open(QIODevice::ReadOnly), "the font is not embedded");
    m_font.loadFromData(font.readAll(), 24, QFont::PreferNoHinting);
    QVERIFY(m_font.isValid());
    QVERIFY(!Icons::fontFamily().isEmpty());
}

void Tst_icons::everySymbolIsMapped_data()
{
    QTest::addColumn<QString>("symbol");
    for (Framework framework : Frameworks::allCases()) {
        const QString symbol = Frameworks::symbol(framework);
        QTest::addRow("%s: %s", qPrintable(Frameworks::rawValue(framework)), qPrintable(symbol))
            << symbol;
    }
    // The rows, the empty states, the search field, the header and the footer.
    for (const char *symbol :
         {"arrow.up.right", "doc.on.doc", "checkmark", "stop.fill", "ellipsis", "pin.fill",
          "folder", "clock", "cpu", "memorychip", "wifi.slash", "magnifyingglass",
          "xmark.circle.fill", "macwindow", "slider.horizontal.3", "arrow.clockwise", "power"})
        QTest::newRow(symbol) << QString::fromLatin1(symbol);
}

void Tst_icons::everySymbolIsMapped()
{
    QFETCH(QString, symbol);
    QVERIFY(Icons::contains(symbol));
    QVERIFY(!Icons::size(symbol, 12).isEmpty());
}

// Each entry names a glyph the font has, by the code point the font's own map gives that
// name; a mistyped code point would draw some other picture or nothing.
void Tst_icons::glyphsAreTheFontsOwn()
{
    QSet<QString> symbols;
    for (const Icons::Glyph &glyph : Icons::table()) {
        QVERIFY2(!symbols.contains(QLatin1String(glyph.symbol)), glyph.symbol);
        symbols.insert(QLatin1String(glyph.symbol));
        if (glyph.drawn) {
            QVERIFY2(!glyph.material && glyph.codePoint == 0, glyph.symbol);
            continue;
        }
        const QString material = QString::fromLatin1(glyph.material);
        QVERIFY2(m_codepoints.contains(material), glyph.material);
        QCOMPARE(glyph.codePoint, m_codepoints.value(material));
        QVERIFY2(m_font.supportsCharacter(QChar(glyph.codePoint)), glyph.material);
        const QList<quint32> indexes =
            m_font.glyphIndexesForString(QString(QChar(glyph.codePoint)));
        QCOMPARE(indexes.size(), 1);
        QVERIFY2(!m_font.pathForGlyph(indexes.first()).isEmpty(), glyph.material);
    }
}

namespace {

// The symbol drawn white on transparent, centred in a square of `side` pixels.
QImage drawn(const QString &symbol, int side, qreal pointSize)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Icons::paint(&painter, symbol, QRectF(0, 0, side, side), pointSize, Qt::white);
    return image;
}

// The share of pixels inked in one image and not the other, of those inked in either.
qreal difference(const QImage &a, const QImage &b)
{
    int either = 0, one = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool inA = qAlpha(a.pixel(x, y)) > 127;
            const bool inB = qAlpha(b.pixel(x, y)) > 127;
            either += inA || inB;
            one += inA != inB;
        }
    }
    return either == 0 ? 0.0 : qreal(one) / either;
}

} // namespace

void Tst_icons::drawnIconsKeepTheGridAndStandApart_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("unlike"); // the glyph it must not be mistaken for
    QTest::newRow("atom, not a flask") << "atom"
                                       << "science";
    QTest::newRow("memory module, not the processor's chip") << "memorychip"
                                                             << "memory";
    QTest::newRow("memory module, not an SD card") << "memorychip"
                                                   << "sd_storage";
}

// A drawn icon keeps to the font's live area and weight, and is a picture of its own.
void Tst_icons::drawnIconsKeepTheGridAndStandApart()
{
    QFETCH(QString, symbol);
    QFETCH(QString, unlike);
    const Icons::Glyph *entry = nullptr;
    for (const Icons::Glyph &glyph : Icons::table()) {
        if (QLatin1String(glyph.symbol) == symbol)
            entry = &glyph;
    }
    QVERIFY(entry && entry->drawn);
    const QRectF bounds = entry->drawn().boundingRect();
    QVERIFY2(QRectF(1, 1, 22, 22).contains(bounds), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(bounds.x())
                                                                   .arg(bounds.y())
                                                                   .arg(bounds.width())
                                                                   .arg(bounds.height())));
    // As large as the font's own pictures at the same size, give or take a fifth.
    const qreal height = Icons::size(symbol, 20).height();
    const qreal width = Icons::size(symbol, 20).width();
    QVERIFY2(std::max(width, height) >= 0.8 * Icons::size(u"globe", 20).height() &&
                 std::max(width, height) <= 1.2 * Icons::size(u"globe", 20).height(),
             qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)));

    // Against the glyph it might be taken for, both filling the same square.
    QImage other(48, 48, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::transparent);
    {
        QPainter painter(&other);
        QFont font = Icons::font(36);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QChar glyph(m_codepoints.value(unlike));
        const QRectF ink = QFontMetricsF(font).boundingRect(glyph);
        painter.drawText(QPointF(24, 24) - ink.center(), QString(glyph));
    }
    const qreal apart = difference(drawn(symbol, 48, 36), other);
    QVERIFY2(apart > 0.4, qPrintable(QString::number(apart)));
}

void Tst_icons::paintsCentredInTint_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::newRow("a glyph") << "stop.fill";
    QTest::newRow("a drawn icon") << "memorychip";
    QTest::newRow("another drawn icon") << "atom";
}

void Tst_icons::paintsCentredInTint()
{
    QFETCH(QString, symbol);
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QColor tint(244, 63, 94);
    const QPointF centre(30, 34);
    {
        QPainter painter(&image);
        Icons::paint(&painter, symbol, centre, 20, tint);
        Icons::paint(&painter, u"no.such.symbol", centre, 20, Qt::white);
    }
    // The ink: every touched pixel in the tint, the box around them centred where asked
    // and as large as `size` reports.
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            ink |= QRect(x, y, 1, 1);
            if (pixel.alpha() == 255)
                QCOMPARE(pixel, tint);
        }
    }
    QVERIFY(!ink.isEmpty());
    const QSizeF size = Icons::size(symbol, 20);
    QVERIFY(qAbs(ink.width() - size.width()) <= 2);
    QVERIFY(qAbs(ink.height() - size.height()) <= 2);
    QVERIFY2(qAbs(QRectF(ink).center().x() - centre.x()) <= 1.0,
             qPrintable(QString::number(QRectF(ink).center().x())));
    QVERIFY2(qAbs(QRectF(ink).center().y() - centre.y()) <= 1.0,
             qPrintable(QString::number(QRectF(ink).center().y())));
    // Sized to read like a 20-point symbol, not like a 20-pixel em square: a full-size glyph
    // is about 20 pixels tall.
    const qreal globe = Icons::size(u"globe", 20).height();
    QVERIFY2(globe >= 18 && globe <= 22, qPrintable(QString::number(globe)));
}

QTEST_MAIN(Tst_icons)
#include "tst_icons.moc"
