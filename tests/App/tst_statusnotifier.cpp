/*
 * Calls the tray item's bus-facing methods directly as C++ and checks what a panel would get back,
 * without a bus connection. The pixmap test sends a QIcon through StatusNotifierTypes::pixmapsOf.
 * The menu tests wrap a QMenu in a DBusMenuExporter, then read its layout and properties or watch
 * the actions' triggered signals. The last two tests pass extreme coordinates and an oversized id
 * list. Each test builds its own objects, so nothing carries over between them.
 */
#include "App/DBusMenuExporter.h"
#include "App/StatusNotifierItem.h"
#include "App/StatusNotifierTypes.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

// What the panel reads from the tray item: the icon's pixels in the byte order the protocol
// prescribes, and the menu's entries with their ids, kinds and what a click on each does.
class Tst_statusnotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixmapsAreArgbInNetworkOrder_data();
    void pixmapsAreArgbInNetworkOrder();
    void menuLayout();
    void menuEvents_data();
    void menuEvents();
    void hostilePointsStayOnScreen_data();
    void hostilePointsStayOnScreen();
    void groupCallsAreBounded();
};

void Tst_statusnotifier::pixmapsAreArgbInNetworkOrder_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QByteArray>("bytes");
    // A colour given without alpha is opaque, so alpha ff comes first, then red, green and blue.
    // The same pixel as a little-endian word in memory would read 30 20 10 ff.
    QTest::newRow("opaque") << QColor(0x10, 0x20, 0x30) << QByteArray::fromHex("ff102030");
    QTest::newRow("transparent") << QColor(0, 0, 0, 0) << QByteArray::fromHex("00000000");
    // Premultiplied in Qt's own formats, straight on the wire.
    QTest::newRow("half") << QColor(0xff, 0x00, 0x00, 0x80) << QByteArray::fromHex("80ff0000");
}

void Tst_statusnotifier::pixmapsAreArgbInNetworkOrder()
{
    QFETCH(QColor, colour);
    QFETCH(QByteArray, bytes);
    QIcon icon;
    // The second 16 repeats a size on purpose: three pixmaps go in and two must come out.
    for (int side : {16, 32, 16}) {
        QPixmap pixmap(side, side);
        pixmap.fill(colour);
        icon.addPixmap(pixmap);
    }
    const SniPixmaps pixmaps = StatusNotifierTypes::pixmapsOf(icon);
    QCOMPARE(pixmaps.size(), 2); // each size once
    for (const SniPixmap &pixmap : pixmaps) {
        // Four bytes a pixel and no row padding: 16 x 16 gives 1024 bytes. The fill is uniform, so
        // the first and last pixel must match.
        QCOMPARE(pixmap.argb.size(), pixmap.width * pixmap.height * 4);
        QCOMPARE(pixmap.argb.left(4), bytes);
        QCOMPARE(pixmap.argb.right(4), bytes);
    }
}

// Ids follow the order of insertion: 0 is the root, 1 the first entry, 2 the separator, 3 "Quit".
void Tst_statusnotifier::menuLayout()
{
    QMenu menu;
    menu.addAction(QStringLiteral("Open Quillmar"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit"))->setEnabled(false);
    DBusMenuExporter exporter(&menu);

    DBusMenuLayoutItem layout;
    // Depth -1 asks for the whole tree, and an empty name list for all properties.
    exporter.GetLayout(0, -1, {}, layout);
    QCOMPARE(layout.id, 0);
    QCOMPARE(layout.properties.value(QStringLiteral("children-display")).toString(),
             QStringLiteral("submenu"));
    QCOMPARE(layout.children.size(), 3);
    QCOMPARE(layout.children.at(0).id, 1);
    QCOMPARE(layout.children.at(0).properties.value(QStringLiteral("label")).toString(),
             QStringLiteral("Open Quillmar"));
    QCOMPARE(layout.children.at(1).properties.value(QStringLiteral("type")).toString(),
             QStringLiteral("separator"));
    QVERIFY(!layout.children.at(1).properties.contains(QStringLiteral("label")));
    QCOMPARE(layout.children.at(2).properties.value(QStringLiteral("enabled")).toBool(), false);

    // Asked for some properties only, or for no depth: that much and no more.
    exporter.GetLayout(0, -1, {QStringLiteral("label")}, layout);
    QCOMPARE(layout.children.at(2).properties.keys(), QStringList{QStringLiteral("label")});
    // The same layout object still holds three children from the call before, so GetLayout has to
    // clear them and not merely add none.
    exporter.GetLayout(0, 0, {}, layout);
    QVERIFY(layout.children.isEmpty());
    // Id 7 does not exist and is left out of the answer, with no empty entry in its place.
    const QList<DBusMenuItemProperties> group =
        exporter.GetGroupProperties({3, 7}, {QStringLiteral("label")});
    QCOMPARE(group.size(), 1);
    QCOMPARE(group.first().properties.value(QStringLiteral("label")).toString(),
             QStringLiteral("Quit"));
}

void Tst_statusnotifier::menuEvents_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("event");
    // The two counts are for one event; the test sends each event twice and doubles them.
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("quits");
    QTest::newRow("click on the first entry") << 1 << "clicked" << 1 << 0;
    QTest::newRow("click on the last") << 3 << "clicked" << 0 << 1;
    QTest::newRow("hover is no click") << 3 << "hovered" << 0 << 0;
    QTest::newRow("the separator") << 2 << "clicked" << 0 << 0;
    QTest::newRow("the root") << 0 << "clicked" << 0 << 0;
    QTest::newRow("no such entry") << 9 << "clicked" << 0 << 0;
    QTest::newRow("a negative id") << -1 << "clicked" << 0 << 0;
}

void Tst_statusnotifier::menuEvents()
{
    QFETCH(int, id);
    QFETCH(QString, event);
    QFETCH(int, opens);
    QFETCH(int, quits);
    QMenu menu;
    QAction *open = menu.addAction(QStringLiteral("Open Quillmar"));
    menu.addSeparator();
    QAction *quit = menu.addAction(QStringLiteral("Quit"));
    DBusMenuExporter exporter(&menu);
    QSignalSpy opened(open, &QAction::triggered);
    QSignalSpy quitted(quit, &QAction::triggered);

    // One event alone and the same in a batch: each acts once, after the call has returned.
    exporter.Event(id, event, QDBusVariant(0), 0);
    // The action is triggered from the event loop, not inside Event, so nothing may have fired
    // yet.
    QCOMPARE(opened.count() + quitted.count(), 0);
    const QList<int> unknown = exporter.EventGroup({{id, event, QDBusVariant(0), 0}});
    QTRY_COMPARE(opened.count(), 2 * opens);
    QTRY_COMPARE(quitted.count(), 2 * quits);
    // Where 0 is expected the waits above pass at once; this pause lets a late or repeated trigger
    // show before the counts are taken again.
    QTest::qWait(50);
    QCOMPARE(opened.count(), 2 * opens);
    QCOMPARE(quitted.count(), 2 * quits);
    // The root and the separator are known ids that ignore a click, so only 9 and -1 are reported
    // back.
    QCOMPARE(unknown, (id == 9 || id == -1) ? QList<int>{id} : QList<int>{});
}

void Tst_statusnotifier::hostilePointsStayOnScreen_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("the least int") << std::numeric_limits<int>::min() << 1;
    QTest::newRow("the greatest int")
        << std::numeric_limits<int>::max() << std::numeric_limits<int>::max();
    QTest::newRow("far below") << 5 << std::numeric_limits<int>::min();
}

// Anyone on the bus may call Activate: the popover's anchor lands on a screen, with no
// arithmetic on the raw numbers (which overflowed in the placement).
void Tst_statusnotifier::hostilePointsStayOnScreen()
{
    QFETCH(int, x);
    QFETCH(int, y);
    // No connection of this name has been opened, so the item works without a bus.
    StatusNotifierItem item(QIcon(), QString(), QString(), QDBusConnection(QStringLiteral("none")));
    QSignalSpy requested(&item, &Tray::popoverRequested);
    item.Activate(x, y);
    QCOMPARE(requested.size(), 1);
    const QRect anchor = requested.first().first().toRect();
    // Grows to the bounding rectangle of the screens. The whole anchor must fit in it, and a null
    // anchor fails too.
    QRect screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens |= screen->geometry();
    QVERIFY2(screens.contains(anchor),
             qPrintable(QStringLiteral("%1,%2").arg(anchor.x()).arg(anchor.y())));
}

// A call naming half a million ids is answered for a bounded number of them, at once.
void Tst_statusnotifier::groupCallsAreBounded()
{
    QMenu menu;
    menu.addAction(QStringLiteral("Open Quillmar"));
    DBusMenuExporter exporter(&menu);
    // Id 1 is a real entry, so none of the repeats can be dropped as unknown; only a limit can
    // shorten the answer.
    const QList<int> ids(500000, 1);
    const QList<DBusMenuItemProperties> group = exporter.GetGroupProperties(ids, {});
    QVERIFY(!group.isEmpty());
    QVERIFY(group.size() <= 1024);
    QCOMPARE(group.first().properties.value(QStringLiteral("label")).toString(),
             QStringLiteral("Open Quillmar"));
}

QTEST_MAIN(Tst_statusnotifier)
#include "tst_statusnotifier.moc"
