#include "Views/ExactFont.h"
#include "Views/MenuStyle.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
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
    void strokesAreCrisp_data();
    void strokesAreCrisp();
    void menuEdgeAndDividersShow();
    void menuHighlightIsAnInsetTile();
    void submenuChevronPointsWhereItOpens_data();
    void submenuChevronPointsWhereItOpens();
};

namespace {

// `top` composited over an opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

bool near(const QColor &a, const QColor &b, int tolerance = 1)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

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

void Tst_viewstyle::strokesAreCrisp_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

void Tst_viewstyle::strokesAreCrisp()
{
    QFETCH(qreal, ratio);
    // A field-sized shape on whole points, as the search field and the cards lie.
    const QRectF shape(14, 10, 356, 34);
    QImage image((QSizeF(400, 60) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        ViewStyle::strokeRoundedRect(&painter, shape, 9, Qt::white);
    }
    const int line = static_cast<int>(ratio); // device pixels in one point
    const int midX = static_cast<int>(shape.center().x() * ratio);
    const int midY = static_cast<int>(shape.center().y() * ratio);
    const int top = static_cast<int>(shape.top() * ratio);
    const int left = static_cast<int>(shape.left() * ratio);
    const int bottom = static_cast<int>(shape.bottom() * ratio) - 1;
    for (int i = 0; i < line; ++i) {
        // Every row or column of the line at full strength...
        QCOMPARE(image.pixelColor(midX, top + i), QColor(Qt::white));
        QCOMPARE(image.pixelColor(left + i, midY), QColor(Qt::white));
        QCOMPARE(image.pixelColor(midX, bottom - i), QColor(Qt::white));
    }
    // ...and nothing of it outside the shape or past its width inside.
    QCOMPARE(image.pixelColor(midX, top - 1), QColor(Qt::black));
    QCOMPARE(image.pixelColor(left - 1, midY), QColor(Qt::black));
    QCOMPARE(image.pixelColor(midX, top + line), QColor(Qt::black));
    QCOMPARE(image.pixelColor(midX, bottom + 1), QColor(Qt::black));
}

void Tst_viewstyle::menuEdgeAndDividersShow()
{
    QMenu menu;
    ViewStyle::styleMenu(&menu);
    menu.addAction(QStringLiteral("Copy URL"));
    QAction *divider = menu.addSeparator();
    menu.addAction(QStringLiteral("Stop Server"));
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    const QImage image = menu.grab().toImage();
    const QColor panel = image.pixelColor(image.width() / 2, menu.actionGeometry(divider).top());
    QVERIFY2(near(panel, Theme::canvas()), qPrintable(panel.name()));

    // The edge: one pixel of the strong border colour all round.
    const QColor edge = over(Theme::borderStrong(), panel);
    const int midX = image.width() / 2, midY = image.height() / 2;
    for (const QPoint &at : {QPoint(midX, 0), QPoint(midX, image.height() - 1), QPoint(0, midY),
                             QPoint(image.width() - 1, midY)})
        QVERIFY2(near(image.pixelColor(at), edge),
                 qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(image.pixelColor(at).name(), edge.name())));

    // The divider: one row of the border colour across the middle of the entries.
    const QRect row = menu.actionGeometry(divider);
    int lines = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        if (near(image.pixelColor(midX, y), over(Theme::border(), panel)) &&
            !near(image.pixelColor(midX, y), panel, 3))
            ++lines;
    }
    QCOMPARE(lines, 1);
    // The font is the one all menus share.
    QCOMPARE(menu.font().pixelSize(), ViewStyle::menuFont().pixelSize());
}

// The highlighted entry sits on a rounded tile in the hover colour, clear of the menu's edge,
// and keeps its text colour.
void Tst_viewstyle::menuHighlightIsAnInsetTile()
{
    QMenu menu;
    ViewStyle::styleMenu(&menu);
    QAction *copy = menu.addAction(QStringLiteral("Copy URL"));
    menu.addAction(QStringLiteral("Copy Port"));
    menu.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(copy);
    const QImage image = menu.grab().toImage();
    const QRect entry = menu.actionGeometry(copy);
    const QColor panel = Theme::canvas();
    const QColor tile = over(Theme::cardHover(), panel);
    const int y = entry.center().y();
    // Inside the edge but outside the tile; on the tile; at a rounded corner.
    QVERIFY2(near(image.pixelColor(entry.left() + 2, y), panel),
             qPrintable(image.pixelColor(entry.left() + 2, y).name()));
    QVERIFY2(near(image.pixelColor(entry.left() + 6, y), tile),
             qPrintable(image.pixelColor(entry.left() + 6, y).name()));
    QVERIFY(near(image.pixelColor(entry.right() - 6, y), tile));
    QVERIFY(!near(image.pixelColor(entry.left() + 4, entry.top()), tile));
    // No accent anywhere: the text stays in its own colour.
    for (int x = entry.left(); x <= entry.right(); ++x)
        QVERIFY(!near(image.pixelColor(x, y), Theme::accent(), 40));
    int strong = 0;
    for (int x = entry.left(); x <= entry.right(); ++x)
        strong += near(image.pixelColor(x, y), Theme::textStrong(), 30) ? 1 : 0;
    QVERIFY(strong > 0);
    menu.close();
}

void Tst_viewstyle::submenuChevronPointsWhereItOpens_data()
{
    QTest::addColumn<bool>("atRightEdge");
    QTest::newRow("room on the right") << false;
    QTest::newRow("at the screen's right edge") << true;
}

// The chevron is drawn from where the submenu will open; the submenu, opened, is there.
void Tst_viewstyle::submenuChevronPointsWhereItOpens()
{
    QFETCH(bool, atRightEdge);
    QMenu menu;
    ViewStyle::styleMenu(&menu);
    menu.addAction(QStringLiteral("Auto-refresh"));
    QMenu *sort = menu.addMenu(QStringLiteral("Sort by"));
    ViewStyle::styleMenu(sort);
    for (const char *name : {"Port", "Name", "Status", "Uptime"})
        sort->addAction(QString::fromLatin1(name));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = menu.sizeHint().width();
    menu.popup(atRightEdge ? QPoint(screen.right() - width - 2, screen.top() + 40)
                           : QPoint(screen.left() + 20, screen.top() + 40));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QAction *entry = sort->menuAction();
    QCOMPARE(MenuStyle::submenuOpensLeft(&menu, entry), atRightEdge);

    // The chevron's tip: left of its middle when it points left.
    const QRect row = menu.actionGeometry(entry);
    const QImage image = menu.grab().toImage();
    const QRect chevron(row.right() - 24, row.top(), 20, row.height());
    int leftmost = chevron.right(), topLeftmost = chevron.right();
    for (int y = chevron.top(); y <= chevron.bottom(); ++y) {
        for (int x = chevron.left(); x <= chevron.right(); ++x) {
            if (!near(image.pixelColor(x, y), Theme::canvas(), 24)) {
                leftmost = std::min(leftmost, x);
                if (y <= chevron.top() + chevron.height() / 2 - 3)
                    topLeftmost = std::min(topLeftmost, x);
            }
        }
    }
    QVERIFY(leftmost < chevron.right());
    // Pointing right, the arms start at the leftmost column; pointing left, the tip does.
    QCOMPARE(topLeftmost > leftmost, atRightEdge);

    menu.setActiveAction(entry);
    QTest::keyClick(&menu, Qt::Key_Right);
    QTRY_VERIFY(sort->isVisible());
    QCOMPARE(sort->geometry().center().x() < menu.geometry().center().x(), atRightEdge);
    sort->close();
    menu.close();
}

QTEST_MAIN(Tst_viewstyle)
#include "tst_viewstyle.moc"
