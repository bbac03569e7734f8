/*
 * Checks how a row's text is fitted into its width, without creating a list or a window. The list
 * width is first turned into the width of the details column, which then goes separately to the
 * title line (pin, name, tag) and to the address line (address, dot, pid). The results are pieces
 * with a text, a position, a width and a flag for being whole, and the tests check both what
 * survives and that nothing overlaps. Text is measured with real fonts, so the expected cuts
 * depend on font metrics as well as on the widths.
 */
#include "Views/RowLayout.h"

#include <QApplication>
#include <QtTest>

// What of a row's title and address lines shows whole, cut or not at all, for the list
// widths of the popover (384), the window's minimum (400) and its ideal width (480).
class Tst_rowlayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detailsColumn_data();
    void detailsColumn();
    void fits_data();
    void fits();
    void workersAfterPid_data();
    void workersAfterPid();
};

namespace {

// Empty text is tested first, so a piece that was dropped counts as none whatever its whole flag
// says.
QString shown(const RowLayout::Piece &piece)
{
    if (piece.text.isEmpty())
        return QStringLiteral("none");
    return piece.whole ? QStringLiteral("whole") : QStringLiteral("cut");
}

} // namespace

void Tst_rowlayout::detailsColumn_data()
{
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<qreal>("details");
    // 2 × 14 list padding, 2 × 12 card padding, a 38 tile and 12 after it, 12 + 6 + 12
    // before the 128 trailing area.
    QTest::newRow("popover") << 384 << 124.0;
    QTest::newRow("window minimum") << 400 << 140.0;
    QTest::newRow("window ideal") << 480 << 220.0;
    // The fixed parts add up to 28 + 24 + 50 + 30 + 128 = 260, which leaves 124 of 384. Here 200 -
    // 260 would be -60, and the width has to stop at 0 instead of going negative.
    QTest::newRow("narrower than the fixed parts") << 200 << 0.0;
}

void Tst_rowlayout::detailsColumn()
{
    QFETCH(int, listWidth);
    QFETCH(qreal, details);
    QCOMPARE(RowLayout::detailsWidth(listWidth), details);
}

// The rows pin down who gives way first. On the title line the tag is cut, then dropped, before
// the name loses a letter; on the address line the pid goes before the address does. The two lines
// do not compete with each other for room.
void Tst_rowlayout::fits_data()
{
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("nameShown");
    QTest::addColumn<QString>("tagShown");
    QTest::addColumn<QString>("addressShown");
    QTest::addColumn<QString>("pidShown");

    const QString whole = QStringLiteral("whole"), cut = QStringLiteral("cut"),
                  none = QStringLiteral("none");
    // clang-format off
    QTest::newRow("popover: the tag is cut before the name")
        << 384 << "My Next Blog" << "NEXT.JS" << false << qint64(3000) << qint64(48213)
        << whole << cut << whole << none;
    QTest::newRow("popover: a tag that would keep two letters goes")
        << 384 << "My Express Api" << "NODE" << false << qint64(3001) << qint64(48250)
        << whole << none << whole << none;
    QTest::newRow("popover: a short name keeps its tag")
        << 384 << "mydjango" << "DJANGO" << false << qint64(8000) << qint64(51002)
        << whole << whole << whole << none;
    QTest::newRow("popover: the pin takes its room from the tag")
        << 384 << "My Vite Shop" << "VITE" << true << qint64(5173) << qint64(4242)
        << whole << none << whole << none;
    QTest::newRow("popover: only a name wider than the column is cut")
        << 384 << "My Rather Long Storefront Name" << "NEXT.JS" << false << qint64(3000)
        << qint64(1) << cut << none << whole << none;
    QTest::newRow("window minimum: no digit of the pid would show")
        << 400 << "shop" << "NEXT.JS" << false << qint64(3000) << qint64(48213)
        << whole << whole << whole << none;
    // Ten pixels more than the row above, a column of 150 instead of 140, are enough for the first
    // digits of the same pid.
    QTest::newRow("a little wider: the pid is cut at its end")
        << 410 << "shop" << "NEXT.JS" << false << qint64(3000) << qint64(48213)
        << whole << whole << whole << cut;
    QTest::newRow("window minimum: a short pid shows whole")
        << 400 << "shop" << "NEXT.JS" << false << qint64(3000) << qint64(7)
        << whole << whole << whole << whole;
    QTest::newRow("window ideal: everything whole")
        << 480 << "My Express Api" << "NODE" << false << qint64(3001) << qint64(48250)
        << whole << whole << whole << whole;
    QTest::newRow("window ideal: a five-digit port and seven-digit pid")
        << 480 << "My Sveltekit App" << "SVELTE" << true << qint64(65535) << qint64(4194304)
        << whole << whole << whole << whole;
    // The column is 330 - 260 = 70 wide. The address is the one piece cut at its start, because
    // the port at its end tells services apart.
    QTest::newRow("too narrow for the address: its start goes, the port stays")
        << 330 << "api" << "NODE" << false << qint64(3000) << qint64(48213)
        << whole << whole << cut << none;
    QTest::newRow("no room at all")
        << 200 << "api" << "NODE" << false << qint64(3000) << qint64(48213)
        << none << none << none << none;
    // clang-format on
}

void Tst_rowlayout::fits()
{
    QFETCH(int, listWidth);
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(bool, pinned);
    QFETCH(qint64, port);
    QFETCH(qint64, pid);
    const qreal width = RowLayout::detailsWidth(listWidth);

    const RowLayout::Title title = RowLayout::title(width, name, tag, pinned);
    QTEST(shown(title.name), "nameShown");
    QTEST(shown(title.tag), "tagShown");
    // Nothing runs past the column or over its neighbour.
    QVERIFY(title.name.x + title.name.width <= width + 0.01 || width == 0);
    // Room for the pin is set aside only for a pinned row; the name then has to start to the right
    // of it.
    QCOMPARE(title.pinWidth > 0, pinned);
    if (pinned)
        QVERIFY(title.name.x > title.pinWidth);
    if (!title.tag.text.isEmpty()) {
        // The 0.01 here and below absorbs rounding in sums of fractional text widths.
        QVERIFY(title.tag.x >= title.name.x + title.name.width + RowLayout::titleSpacing - 0.01);
        QVERIFY(title.tag.x + title.tag.width <= width + 0.01);
        QVERIFY(tag.startsWith(title.tag.text.chopped(title.tag.whole ? 0 : 1)));
    }
    // The last character of a cut text is the ellipsis. Without it the rest must be an unchanged
    // beginning of the name, as "My Ra…" would leave "My Ra".
    if (!title.name.whole && !title.name.text.isEmpty())
        QVERIFY(name.startsWith(title.name.text.chopped(1)));

    const RowLayout::Address address = RowLayout::address(width, port, pid);
    QTEST(shown(address.address), "addressShown");
    QTEST(shown(address.pid), "pidShown");
    const QString portText = QString::number(port);
    // The port must be complete whenever an ellipsis, the colon and the port fit by themselves. In
    // a narrower column, such as the one of width 0, nothing is promised.
    if (width >= RowLayout::fonts().address.advance(QStringLiteral("\u2026:") + portText))
        QVERIFY2(address.address.text.endsWith(u':' + portText), qPrintable(address.address.text));
    QVERIFY(address.address.width <= width + 0.01 || width == 0);
    // The dot separates address and pid, so it may not stay behind when the pid is dropped.
    QCOMPARE(address.dot.text.isEmpty(), address.pid.text.isEmpty());
    if (!address.pid.text.isEmpty()) {
        QVERIFY(address.pid.x + address.pid.width <= width + 0.01);
        const QString full = QStringLiteral("pid ") + QString::number(pid);
        // Drops the ellipsis of a cut pid. "pid " alone is four characters, so "pid 4…" leaves
        // five and passes the size check below, while "pid …" leaves four and fails.
        const QString kept = address.pid.whole ? address.pid.text : address.pid.text.chopped(1);
        QVERIFY(full.startsWith(kept));
        // A cut pid still shows at least one of its digits.
        QVERIFY(kept.size() > 4);
    }
}

void Tst_rowlayout::workersAfterPid_data()
{
    QTest::addColumn<qsizetype>("workers");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("pid");
    QTest::newRow("one process") << qsizetype(0) << QString() << "pid 4242";
    QTest::newRow("a reloader and its worker") << qsizetype(1) << QString() << "pid 4242 +1";
    QTest::newRow("a master and three workers") << qsizetype(3) << QString() << "pid 4242 +3";
    // A container has no process: its name stands there instead.
    QTest::newRow("a container") << qsizetype(0) << "shop-frontend-1"
                                 << "shop-frontend-1";
}

void Tst_rowlayout::workersAfterPid()
{
    QFETCH(qsizetype, workers);
    QFETCH(QString, container);
    QFETCH(QString, pid);
    // At a width of 1000 nothing has to be cut, so only the wording is tested. The container row
    // is given pid 4242 as well, which shows that the container's name wins over the pid.
    const RowLayout::Address address = RowLayout::address(1000, 3000, 4242, workers, container);
    QCOMPARE(address.pid.text, pid);
    QVERIFY(address.pid.whole);
}

// QTEST_MAIN creates the application object that fonts need before any test runs. The moc file is
// included at the end because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(Tst_rowlayout)
#include "tst_rowlayout.moc"
