#include "App/DesktopWindow.h"
#include "App/PopoverWindow.h"

#include <QtTest>

// Where the popover goes and which edges a press grabs: pure geometry, so every screen
// arrangement can be tried without one.
class Tst_windowgeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void popoverPlacement_data();
    void popoverPlacement();
    void resizeEdges_data();
    void resizeEdges();
};

void Tst_windowgeometry::popoverPlacement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");

    const QRect screen(0, 24, 1280, 776); // below a 24-pixel top panel
    QTest::newRow("under an icon mid-panel, centred on it")
        << QRect(600, 1, 22, 22) << QPoint() << screen << QPoint(610 - 192, 27);
    QTest::newRow("icon at the right end: clamped to the screen")
        << QRect(1257, 1, 22, 22) << QPoint() << screen << QPoint(1280 - 384, 27);
    QTest::newRow("icon at the left end: clamped to the screen")
        << QRect(2, 1, 22, 22) << QPoint() << screen << QPoint(0, 27);
    QTest::newRow("bottom panel: above the icon")
        << QRect(1200, 778, 22, 22) << QPoint() << QRect(0, 0, 1280, 776)
        << QPoint(1280 - 384, 778 - 4 - 500);
    QTest::newRow("no icon geometry: below the pointer")
        << QRect() << QPoint(640, 30) << screen << QPoint(640 - 192, 34);
    QTest::newRow("no icon geometry, pointer low: above the pointer")
        << QRect() << QPoint(640, 700) << screen << QPoint(640 - 192, 700 - 4 - 500);
    QTest::newRow("second screen to the right")
        << QRect(2500, 1, 22, 22) << QPoint() << QRect(1280, 24, 1920, 1056)
        << QPoint(2510 - 192, 27);
    QTest::newRow("screen smaller than the panel: top left corner wins")
        << QRect(100, 1, 22, 22) << QPoint() << QRect(0, 24, 300, 400) << QPoint(0, 24);
}

void Tst_windowgeometry::popoverPlacement()
{
    QFETCH(QRect, anchor);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    QCOMPARE(PopoverWindow::placement(QSize(384, 500), anchor, pointer, available), expected);
}

void Tst_windowgeometry::resizeEdges_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("edges");

    QTest::newRow("inside") << QPoint(240, 300) << 0;
    QTest::newRow("left edge") << QPoint(2, 300) << int(Qt::LeftEdge);
    QTest::newRow("right edge") << QPoint(478, 300) << int(Qt::RightEdge);
    QTest::newRow("bottom edge") << QPoint(240, 617) << int(Qt::BottomEdge);
    QTest::newRow("top edge, in the strip") << QPoint(240, 1) << int(Qt::TopEdge);
    QTest::newRow("bottom right corner") << QPoint(479, 619) << int(Qt::RightEdge | Qt::BottomEdge);
    QTest::newRow("just inside the margin") << QPoint(6, 6) << 0;
}

void Tst_windowgeometry::resizeEdges()
{
    QFETCH(QPoint, pos);
    QFETCH(int, edges);
    QCOMPARE(int(DesktopWindow::edgesAt(pos, QSize(480, 620))), edges);
}

QTEST_GUILESS_MAIN(Tst_windowgeometry)
#include "tst_windowgeometry.moc"
