#include "App/DesktopWindow.h"
#include "App/PopoverWindow.h"

#include <QtTest>

// Where the popover goes, its card and shadow's margin, and which edges a press grabs: pure
// geometry, so every screen arrangement can be tried without one.
class Tst_windowgeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void popoverPlacement_data();
    void popoverPlacement();
    void popoverFrame_data();
    void popoverFrame();
    void resizeEdges_data();
    void resizeEdges();
    void windowPlacement_data();
    void windowPlacement();
    void windowState_data();
    void windowState();
};

void Tst_windowgeometry::popoverPlacement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");

    // Below a 24-pixel top panel; the popover keeps 4 px clear of it and of the screen's edges.
    const QRect screen(0, 24, 1280, 776);
    QTest::newRow("under an icon mid-panel, centred on it, clear of the panel")
        << QRect(600, 1, 22, 22) << QPoint() << screen << QPoint(610 - 192, 28);
    QTest::newRow("under an icon lower than the panel's edge: 4 px below the icon")
        << QRect(600, 20, 22, 22) << QPoint() << screen << QPoint(610 - 192, 46);
    QTest::newRow("icon at the right end: clamped clear of the screen's edge")
        << QRect(1257, 1, 22, 22) << QPoint() << screen << QPoint(1280 - 4 - 384, 28);
    QTest::newRow("icon at the left end: clamped clear of the screen's edge")
        << QRect(2, 1, 22, 22) << QPoint() << screen << QPoint(4, 28);
    QTest::newRow("bottom panel: above the icon, clear of the panel")
        << QRect(1200, 778, 22, 22) << QPoint() << QRect(0, 0, 1280, 776)
        << QPoint(1280 - 4 - 384, 776 - 4 - 500);
    QTest::newRow("bottom panel, a high icon: 4 px above the icon")
        << QRect(600, 700, 22, 22) << QPoint() << QRect(0, 0, 1280, 776)
        << QPoint(610 - 192, 700 - 4 - 500);
    QTest::newRow("no icon geometry: below the pointer")
        << QRect() << QPoint(640, 30) << screen << QPoint(640 - 192, 34);
    QTest::newRow("no icon geometry, pointer low: above the pointer")
        << QRect() << QPoint(640, 700) << screen << QPoint(640 - 192, 700 - 4 - 500);
    QTest::newRow("second screen to the right")
        << QRect(2500, 1, 22, 22) << QPoint() << QRect(1280, 24, 1920, 1056)
        << QPoint(2510 - 192, 28);
    QTest::newRow("second screen, icon at its left end: clear of the screen between them")
        << QRect(1282, 1, 22, 22) << QPoint() << QRect(1280, 24, 1920, 1056) << QPoint(1284, 28);
    QTest::newRow("screen smaller than the panel: top left corner wins")
        << QRect(100, 1, 22, 22) << QPoint() << QRect(0, 24, 300, 400) << QPoint(4, 28);
}

void Tst_windowgeometry::popoverPlacement()
{
    QFETCH(QRect, anchor);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    QCOMPARE(PopoverWindow::placement(QSize(384, 500), anchor, pointer, available), expected);
}

void Tst_windowgeometry::popoverFrame_data()
{
    QTest::addColumn<bool>("compositing");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("card");
    QTest::addColumn<QRect>("window");

    // The card sits where the content alone would, 4 px clear of the panel and the screen's
    // edges; the shadow's margin lies around it (16 px at the sides, 12 above, 20 below),
    // past the screen's edge or over the panel if need be.
    const QRect top(0, 24, 1280, 776);
    const QRect bottom(0, 0, 1280, 776);
    const QSize content(384, 500);
    QTest::newRow("no compositor: the window is the card")
        << false << QRect(600, 1, 22, 22) << top << QRect(QPoint(418, 28), content)
        << QRect(QPoint(418, 28), content);
    QTest::newRow("compositor, mid-panel: the margin over the panel")
        << true << QRect(600, 1, 22, 22) << top << QRect(QPoint(418, 28), content)
        << QRect(402, 16, 416, 532);
    QTest::newRow("compositor, right end: the margin past the screen's edge")
        << true << QRect(1257, 1, 22, 22) << top << QRect(QPoint(892, 28), content)
        << QRect(876, 16, 416, 532);
    QTest::newRow("compositor, left end")
        << true << QRect(2, 1, 22, 22) << top << QRect(QPoint(4, 28), content)
        << QRect(-12, 16, 416, 532);
    QTest::newRow("compositor, bottom panel: the deeper margin below, over the panel")
        << true << QRect(1200, 778, 22, 22) << bottom << QRect(QPoint(892, 272), content)
        << QRect(876, 260, 416, 532);
    QTest::newRow("compositor, second screen")
        << true << QRect(1282, 1, 22, 22) << QRect(1280, 24, 1920, 1056)
        << QRect(QPoint(1284, 28), content) << QRect(1268, 16, 416, 532);
}

void Tst_windowgeometry::popoverFrame()
{
    QFETCH(bool, compositing);
    QFETCH(QRect, anchor);
    QFETCH(QRect, available);
    QFETCH(QRect, card);
    QFETCH(QRect, window);
    const PopoverFrame frame = PopoverFrame::forDesktop(compositing);
    const QRect placed =
        PopoverWindow::placedGeometry(frame, QSize(384, 500), anchor, QPoint(), available);
    QCOMPARE(placed, window);
    QCOMPARE(frame.card(placed.size()).translated(placed.topLeft()), card);
    QCOMPARE(frame.rounded, compositing);
    QCOMPARE(frame.radius > 0, compositing);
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
    // Six pixels in on both axes grabs nothing, so the margin covers at most positions 0 to 5.
    QTest::newRow("just inside the margin") << QPoint(6, 6) << 0;
}

void Tst_windowgeometry::resizeEdges()
{
    QFETCH(QPoint, pos);
    QFETCH(int, edges);
    QCOMPARE(int(DesktopWindow::edgesAt(pos, QSize(480, 620))), edges);
}

void Tst_windowgeometry::windowPlacement_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<std::optional<QRect>>("saved");
    QTest::addColumn<QRect>("expected");

    // Two screens side by side, the right one with a panel along its top.
    const QSize size(480, 620);
    // On the right screen (1280 - 480) / 2 = 400 and (1010 - 620) / 2 = 195 are added to its
    // origin; on the left one the same sum gives 720 and 230.
    QTest::newRow("nothing saved: centred on the screen under the pointer")
        << QPoint(2000, 500) << std::optional<QRect>() << QRect(QPoint(1920 + 400, 30 + 195), size);
    QTest::newRow("nothing saved, pointer on the other screen")
        << QPoint(10, 10) << std::optional<QRect>() << QRect(QPoint(720, 230), size);
    QTest::newRow("pointer off every screen: the first")
        << QPoint(-500, -500) << std::optional<QRect>() << QRect(QPoint(720, 230), size);
    QTest::newRow("where it was closed")
        << QPoint(10, 10) << std::optional<QRect>(QRect(2100, 300, 480, 620))
        << QRect(2100, 300, 480, 620);
    // The saved top, 10, is above the right screen's area, which starts at 30. The fallback is the
    // screen under the pointer, here the left one, not the screen the window was saved on.
    QTest::newRow("where it was closed, its strip above the panel: centred instead")
        << QPoint(10, 10) << std::optional<QRect>(QRect(2100, 10, 480, 620))
        << QRect(QPoint(720, 230), size);
    QTest::newRow("on a screen that is gone: centred instead")
        << QPoint(10, 10) << std::optional<QRect>(QRect(5000, 300, 480, 620))
        << QRect(QPoint(720, 230), size);
}

void Tst_windowgeometry::windowPlacement()
{
    QFETCH(QPoint, pointer);
    QFETCH(std::optional<QRect>, saved);
    QFETCH(QRect, expected);
    // The order counts: the first entry is the fallback when the pointer is on no screen.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 30, 1280, 1010)};
    QCOMPARE(DesktopWindow::placement(QSize(480, 620), screens, pointer, saved), expected);
}

void Tst_windowgeometry::windowState_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<QRect>>("expected");
    // The order is x, y, width, height. A negative position is valid, a zero size is not.
    QTest::newRow("as written") << QByteArray("12 -40 480 620\n")
                                << std::optional<QRect>(QRect(12, -40, 480, 620));
    QTest::newRow("empty") << QByteArray() << std::optional<QRect>();
    QTest::newRow("three numbers") << QByteArray("1 2 3\n") << std::optional<QRect>();
    QTest::newRow("not numbers") << QByteArray("a b c d") << std::optional<QRect>();
    QTest::newRow("no size") << QByteArray("1 2 0 620") << std::optional<QRect>();
    QTest::newRow("absurd") << QByteArray("1 2 99999999999 620") << std::optional<QRect>();
    // The length is given because the data starts with a NUL byte, where a plain C string would
    // end.
    QTest::newRow("binary") << QByteArray("\0\xff\x01 2 3 4", 9) << std::optional<QRect>();
}

// The state file: what it writes it reads back; anything else reads as nothing saved.
void Tst_windowgeometry::windowState()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<QRect>, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillmar/window-state"));
    // Neither the file nor its folder exists yet, which must read as nothing saved.
    QVERIFY(!DesktopWindow::readState(path));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Quillmar"))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(DesktopWindow::readState(path), expected);
    if (expected) {
        QVERIFY(DesktopWindow::writeState(path, *expected));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Compared byte for byte, so the single spaces and the final newline belong to the format.
        QCOMPARE(written.readAll(), content);
    }
}

QTEST_GUILESS_MAIN(Tst_windowgeometry)
#include "tst_windowgeometry.moc"
