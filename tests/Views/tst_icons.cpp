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
        const QString material = QString::fromLatin1(glyph.material);
        QVERIFY2(!symbols.contains(QLatin1String(glyph.symbol)), glyph.symbol);
        symbols.insert(QLatin1String(glyph.symbol));
        QVERIFY2(m_codepoints.contains(material), glyph.material);
        QCOMPARE(glyph.codePoint, m_codepoints.value(material));
        QVERIFY2(m_font.supportsCharacter(QChar(glyph.codePoint)), glyph.material);
        const QList<quint32> indexes =
            m_font.glyphIndexesForString(QString(QChar(glyph.codePoint)));
        QCOMPARE(indexes.size(), 1);
        QVERIFY2(!m_font.pathForGlyph(indexes.first()).isEmpty(), glyph.material);
    }
}

void Tst_icons::paintsCentredInTint()
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QColor tint(244, 63, 94);
    const QPointF centre(30, 34);
    {
        QPainter painter(&image);
        Icons::paint(&painter, u"stop.fill", centre, 20, tint);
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
    const QSizeF size = Icons::size(u"stop.fill", 20);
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
