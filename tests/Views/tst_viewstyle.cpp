#include "Views/ExactFont.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QtTest>

// The embedded faces in the weights the views ask for, at their exact sizes.
class Tst_viewstyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void facesAreEmbedded();
    void weightsHaveTheirOwnFaces_data();
    void weightsHaveTheirOwnFaces();
    void fractionalSizesAreKept_data();
    void fractionalSizesAreKept();
};

void Tst_viewstyle::facesAreEmbedded()
{
    for (const char *file : {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf",
                             "JetBrainsMono-Regular.ttf", "JetBrainsMono-Medium.ttf"})
        QVERIFY2(QFile::exists(QStringLiteral(":/quillmar/") + QLatin1String(file)), file);
    QCOMPARE(ViewStyle::textFamily(), QStringLiteral("Inter"));
    QCOMPARE(ViewStyle::monospacedFamily(), QStringLiteral("JetBrains Mono"));
}

void Tst_viewstyle::weightsHaveTheirOwnFaces_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("style");
    QTest::newRow("regular") << ViewStyle::systemFont(12) << "Inter"
                             << "Regular";
    QTest::newRow("medium") << ViewStyle::systemFont(12, QFont::Medium) << "Inter"
                            << "Medium";
    QTest::newRow("semibold") << ViewStyle::systemFont(13.5, QFont::DemiBold) << "Inter"
                              << "Semi Bold";
    QTest::newRow("monospaced medium")
        << ViewStyle::monospacedFont(11.5, QFont::Medium) << "JetBrains Mono"
        << "Medium";
    QTest::newRow("exact semibold") << ViewStyle::exactText(13.5, QFont::DemiBold).font() << "Inter"
                                    << "Semi Bold";
}

void Tst_viewstyle::weightsHaveTheirOwnFaces()
{
    QFETCH(QFont, font);
    const QFontInfo info(font);
    QTEST(info.family(), "family");
    // A face of its own, not the regular one drawn heavier.
    QTEST(info.styleName(), "style");
}

void Tst_viewstyle::fractionalSizesAreKept_data()
{
    QTest::addColumn<qreal>("size");
    QTest::addColumn<bool>("monospaced");
    QTest::newRow("13.5 name") << 13.5 << false;
    QTest::newRow("11.5 status") << 11.5 << false;
    QTest::newRow("10.5 folder") << 10.5 << false;
    QTest::newRow("8.5 tag") << 8.5 << false;
    QTest::newRow("11.5 address") << 11.5 << true;
}

void Tst_viewstyle::fractionalSizesAreKept()
{
    QFETCH(qreal, size);
    QFETCH(bool, monospaced);
    const auto exact = [monospaced](qreal px) {
        return monospaced ? ViewStyle::exactMonospaced(px, QFont::Medium)
                          : ViewStyle::exactText(px, QFont::Medium);
    };
    const QString text = QStringLiteral("localhost:3000 My Next Blog");
    const ExactFont font = exact(size);
    QCOMPARE(font.pixelSize(), size);
    // Between the whole sizes around it, not rounded to either.
    const qreal below = exact(std::floor(size)).advance(text);
    const qreal above = exact(std::ceil(size)).advance(text);
    const qreal advance = font.advance(text);
    QVERIFY2(advance > below + 0.25 * (above - below) && advance < above - 0.25 * (above - below),
             qPrintable(QStringLiteral("%1 < %2 < %3").arg(below).arg(advance).arg(above)));
    QVERIFY(font.height() > exact(std::floor(size)).height());
    QVERIFY(font.height() < exact(std::ceil(size)).height());

    // And drawn at that width: the ink of a long run ends where the advance says.
    const QString run(40, u'M');
    QImage image(1000, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        font.draw(&painter, QPointF(0, 30), run);
    }
    int inkRight = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 0)
                inkRight = x;
        }
    }
    QVERIFY2(
        std::abs(inkRight - font.advance(run)) < 3,
        qPrintable(
            QStringLiteral("ink ends at %1, advance %2").arg(inkRight).arg(font.advance(run))));
}

QTEST_MAIN(Tst_viewstyle)
#include "tst_viewstyle.moc"
