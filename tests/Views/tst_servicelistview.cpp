/*
 * Tests how a list of services is drawn and how it answers the pointer, by comparing pixels,
 * positions and logged requests. Some tests drive a live view: they show services in it, send
 * mouse events or a new scan, and read back a screenshot or the view's geometry. Others leave the
 * view aside and have the row delegate paint straight into images, where two renderings can be
 * compared pixel by pixel. The fixture is started and finished around each data row, so no hover,
 * press or scroll position carries over.
 */
#include "ListViewFixture.h"

#include <QPainter>
#include <QScrollBar>

// QObject has to stay the first base, as moc requires; the fixture comes second and supplies the
// view, the sample services and the pixel helpers.
class Tst_servicelistview : public QObject, private ListViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after every data row, not once per test function.
    void init() { start(); }
    void cleanup() { finish(); }
    void clickDoesOnlyItsControl_data();
    void clickDoesOnlyItsControl();
    void heldButtonShowsPressed_data();
    void heldButtonShowsPressed();
    void statusColours_data();
    void statusColours();
    void restingRowsLookAsDrawnAfresh_data();
    void restingRowsLookAsDrawnAfresh();
    void invisibleCharactersAreShown_data();
    void invisibleCharactersAreShown();
    void networkMark_data();
    void networkMark();
    void sharedPortNote();
    void rowsFollowANewHeight_data();
    void rowsFollowANewHeight();
};

void Tst_servicelistview::clickDoesOnlyItsControl_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<QString>("requests");

    QTest::newRow("row body opens the browser") << Control::body << "open";
    QTest::newRow("open button") << Control::open << "open";
    QTest::newRow("copy button") << Control::copy << "copyUrl";
    QTest::newRow("stop button") << Control::stop << "stop";
    // The empty text stands for no request at all; the test turns it into an empty list, not into
    // a list with one empty entry.
    QTest::newRow("gap between rows") << Control::none << "";
}

void Tst_servicelistview::clickDoesOnlyItsControl()
{
    QFETCH(Control, control);
    QFETCH(QString, requests);

    // A second service is listed so that the gap below the first lies between two cards.
    show({m_web, m_api});
    Requests log(m_view.get());
    // The body and the gap are not buttons, so their positions come from helpers of their own
    // instead of the control lookup.
    const QPoint pos = control == Control::body   ? cardInterior(m_web)
                       : control == Control::none ? gapBelow(m_web)
                                                  : point(m_web, control);
    QTest::mouseMove(m_view->viewport(), pos);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, pos);
    // The whole log is compared, so a click on stop that also opened the row would leave two
    // entries and fail.
    const QStringList expected =
        requests.isEmpty() ? QStringList{} : QStringList{requests + u' ' + m_web.id()};
    QCOMPARE(log.log, expected);

    // A press on a button that ends elsewhere is no click.
    log.log.clear();
    // The release lands on the card's body, where a full click would open the browser. The empty
    // log therefore shows that neither the button left behind nor the place of release acts.
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, point(m_web, Control::stop));
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, cardInterior(m_web));
    QCOMPARE(log.log, QStringList{});
}

void Tst_servicelistview::heldButtonShowsPressed_data()
{
    QTest::addColumn<Control>("control");
    QTest::newRow("open") << Control::open;
    QTest::newRow("copy") << Control::copy;
    QTest::newRow("stop") << Control::stop;
}

// Held down, a button's face is its hover fill at twice the opacity, while the pointer
// stays on it.
void Tst_servicelistview::heldButtonShowsPressed()
{
    QFETCH(Control, control);
    show({m_web});
    const QRect button = m_view->controlRect(m_web.id(), control);
    // Sampled 3 pixels in from the left edge, away from the centre, where whatever the button
    // draws on its face could cover the fill.
    const QPoint face(button.left() + 3, button.center().y());
    QTest::mouseMove(m_view->viewport(), button.center());
    // The hover fades in, so the colours are compared once it is complete; a half-faded row would
    // match neither expected value.
    QTRY_COMPARE(m_view->hoverProgress(m_web.id()), 1.0);
    // The colours are built up in layers: the row's hover fill over the canvas, then the button's
    // own fill over that row. The same translucent colour is thus applied twice for a lit button.
    const QColor row = over(Theme::cardHover(), Theme::canvas());
    const QColor lit = over(Theme::cardHover(), row);
    QColor doubled = Theme::cardHover();
    // Doubling the opacity is not the same as painting the fill twice: at an alpha of 0.1 the
    // doubled fill covers 0.2, two layers only 0.19. The theme's hover alpha must be at most 0.5,
    // or the result leaves the range setAlphaF accepts.
    doubled.setAlphaF(2 * doubled.alphaF());
    const QColor pressed = over(doubled, row);
    QVERIFY(near(shot().pixelColor(face), lit, 1));

    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, button.center());
    // Compared without a retry, so the pressed face has to be there in the next shot and may not
    // fade in as the hover does.
    QVERIFY2(near(shot().pixelColor(face), pressed, 1),
             qPrintable(describe(shot().pixelColor(face))));
    // Off the button the press shows no more; back on it, it does again.
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QVERIFY(!near(shot().pixelColor(face), pressed, 1));
    QTest::mouseMove(m_view->viewport(), button.center());
    QVERIFY(near(shot().pixelColor(face), pressed, 1));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, button.center());
    // The pointer is still on the button after the release, so it falls back to the hover fill and
    // not to the resting look.
    QVERIFY(near(shot().pixelColor(face), lit, 1));
}

void Tst_servicelistview::statusColours_data()
{
    QTest::addColumn<Health>("health");
    QTest::addColumn<QColor>("dot");

    QTest::newRow("online") << Health::healthy(200, 0) << Theme::online();
    // A server that answers with an error is still running, so 500 gets the same dot as 200.
    QTest::newRow("online whatever the code") << Health::healthy(500, 40) << Theme::online();
    QTest::newRow("checking") << Health::checking() << Theme::pending();
    QTest::newRow("offline") << Health::unreachable() << Theme::offline();
    QTest::newRow("unknown") << Health::unknown() << Theme::textFaint();
}

void Tst_servicelistview::statusColours()
{
    QFETCH(Health, health);
    QFETCH(QColor, dot);

    show({m_web}, {{m_web.port, health}});
    // Makes sure the store holds the health under test before any pixel is read, so that a failure
    // below is about the drawing.
    QCOMPARE(m_fixture->store->services().first().health, health);
    const QImage image = shot();
    const QRect status = trailing(m_web);
    QVERIFY2(count(image, status, dot) > 0, qPrintable(describe(dot)));
    // The other three colours must be absent from the row's trailing area. This needs the four
    // theme colours to differ, and nothing else in that area may be drawn in one of them.
    for (const QColor &other :
         {Theme::online(), Theme::pending(), Theme::offline(), Theme::textFaint()}) {
        if (other != dot)
            QCOMPARE(count(image, status, other), 0);
    }
}

void Tst_servicelistview::restingRowsLookAsDrawnAfresh_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<qreal>("dpr");

    // The variants below, except the bare one, start as copies of this service and alter what
    // their data row is named after.
    Service full = StoreFixture::service(41, 3000, QStringLiteral("shop-web"), Framework::next);
    full.health = Health::healthy(200, 12);
    Service workers = full;
    // The second worker has an empty name and no last value, so a row with incomplete process data
    // is drawn too.
    workers.workers = {ProcessRef{42, QStringLiteral("node"), 7}, ProcessRef{43, {}, {}}};
    Service bare =
        StoreFixture::service(44, 8000, QStringLiteral("api"), Framework::django, false, false);
    bare.health = Health::unreachable();
    Service checking = full;
    checking.health = Health::checking();
    // An uptime of 59 seconds stops just short of the first full minute.
    checking.stats = ProcessStats{59, 0.4, 1536.0};
    Service unknown = full;
    unknown.health = Health::unknown();
    unknown.folderPath.reset();
    Service hostile = full;
    // Right-to-left letters, a right-to-left mark and an override are mixed with Latin text, in a
    // name that has to be cut to fit.
    hostile.displayName = QStringLiteral("\u05e9\u05dc\u05d5\u05dd-a-name-far-too-long-to-fit-"
                                         "in-the-row-\u200f\u202e-reversed");
    hostile.folderPath = QStringLiteral("/srv/\u202e/") + QString(200, u'x');
    // 90061 seconds are 1 day, 1 hour, 1 minute and 1 second, so every unit of the uptime is above
    // zero.
    hostile.stats = ProcessStats{90061, 812.7, 123456.0};
    Service network = full;
    network.addresses = {QStringLiteral("0.0.0.0")};

    for (qreal dpr : {1.0, 2.0}) {
        const QByteArray at = dpr == 1.0 ? " 1x" : " 2x";
        QTest::newRow("online, folder and statistics" + at) << full << false << dpr;
        QTest::newRow("pinned, with workers" + at) << workers << true << dpr;
        QTest::newRow("offline, no folder or statistics" + at) << bare << false << dpr;
        QTest::newRow("checking" + at) << checking << false << dpr;
        QTest::newRow("unknown, no folder" + at) << unknown << false << dpr;
        QTest::newRow("hostile name and folder" + at) << hostile << false << dpr;
        QTest::newRow("reachable from the network" + at) << network << false << dpr;
    }
}

// A row at rest is put together from copies of its pieces, shared between rows and kept
// between paints: it must look exactly as drawn afresh, never as what a row showed before.
void Tst_servicelistview::restingRowsLookAsDrawnAfresh()
{
    QFETCH(Service, service);
    QFETCH(bool, pinned);
    QFETCH(qreal, dpr);

    const ServiceRowDelegate delegate;
    // An item is its card plus 8 pixels of gap; the later tests in this class count on the same 8.
    const int height = static_cast<int>(delegate.cardHeight(service)) + 8;
    const auto canvas = [&] {
        // The image is sized in device pixels, then given its ratio so that painting goes on in
        // logical units: at 2x, 768 pixels across stand for 384. The cast to int means that this
        // works for whole ratios only.
        QImage image(QSize(384, 2 * height) * static_cast<int>(dpr),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Theme::canvas());
        return image;
    };
    const QRect first(0, 0, 384, height);
    const QRect second = first.translated(0, height);

    // What the row showed a moment ago, and another row whose pieces it may share.
    Service before = service;
    before.health = Health::healthy(200, 7);
    // The bare service has no statistics, so there is no uptime to move on by an hour.
    if (before.stats)
        before.stats->uptimeSeconds += 3600;
    before.displayName += u'x';
    // A card drawn with the network mark is never the one without it, nor the reverse.
    before.addresses = service.reachableFromNetwork() ? QStringList{QStringLiteral("127.0.0.1")}
                                                      : QStringList{QStringLiteral("::")};
    // Differs from the tested service in its process id alone, so nearly all it shows could come
    // from the same shared pieces.
    Service neighbour = service;
    neighbour.pid += 100;
    // This image is never compared. Painting it fills the delegate's stored pieces with near
    // misses; without that step nothing stale could turn up in the comparison below.
    QImage scratch = canvas();
    {
        // The inner block ends the painter before its image is used further.
        QPainter painter(&scratch);
        delegate.paintRestingRow(&painter, first, before, !pinned, {});
        delegate.paintRestingRow(&painter, second, neighbour, pinned, {});
    }

    QImage resting = canvas();
    QImage fresh = canvas();
    {
        QPainter painter(&resting);
        delegate.paintRestingRow(&painter, first, service, pinned, {});
        // The second row is reached by moving the painter, while the fresh image gets it through a
        // shifted rectangle. The two match only if the copied pieces follow the painter's
        // transform.
        painter.translate(0, height);
        delegate.paintRestingRow(&painter, first, service, pinned, {});
    }
    {
        QPainter painter(&fresh);
        delegate.paintRow(&painter, first, service, pinned, {});
        delegate.paintRow(&painter, second, service, pinned, {});
    }
    // Compared without tolerance: one differing pixel fails, unlike the colour checks on
    // screenshots, which allow a difference of 1.
    QCOMPARE(resting, fresh);

    // Hovered, a row is drawn afresh as well.
    QImage hovered = canvas();
    QImage hoveredFresh = canvas();
    {
        QPainter painter(&hovered);
        // The last argument is the row's state: empty means at rest, 1.0 a finished hover. Hover
        // must not bring up the resting pieces painted just before for the same service.
        delegate.paintRestingRow(&painter, first, service, pinned, {1.0});
        QPainter again(&hoveredFresh);
        delegate.paintRow(&again, first, service, pinned, {1.0});
    }
    QCOMPARE(hovered, hoveredFresh);
}

void Tst_servicelistview::invisibleCharactersAreShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shownName"); // what the row must look as if it said
    QTest::addColumn<QString>("shownFolder");
    // These characters lie beyond U+FFFF and take two UTF-16 units each in a QString, yet each
    // must show as one code point and not as two halves.
    QTest::newRow("tag characters in the name")
        << QStringLiteral("shop\U000E0041\U000E007F") << QStringLiteral("/srv/shop")
        << QStringLiteral("shop<U+E0041><U+E007F>") << QStringLiteral("/srv/shop");
    // The code is padded to four digits, so the soft hyphen reads <U+00AD> and not <U+AD>.
    QTest::newRow("Hangul filler and soft hyphen")
        << QStringLiteral("\u3164api\u00ad") << QStringLiteral("/srv/\u3164/x")
        << QStringLiteral("<U+3164>api<U+00AD>") << QStringLiteral("/srv/<U+3164>/x");
    QTest::newRow("variation selector and bidirectional override")
        << QStringLiteral("a\ufe0fb\u202ec") << QStringLiteral("/srv/\u200b")
        << QStringLiteral("a<U+FE0F>b<U+202E>c") << QStringLiteral("/srv/<U+200B>");
}

// Characters that take no room show in the row as in the terminal, as "<U+XXXX>".
void Tst_servicelistview::invisibleCharactersAreShown()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, shownName);
    QFETCH(QString, shownFolder);

    const ServiceRowDelegate delegate;
    Service hidden = StoreFixture::service(41, 3000, name, Framework::next);
    hidden.folderPath = folder;
    // The second service says in plain characters what the first should look like. Equal images
    // then prove the spelling without any text being read back from the pixels.
    Service spelled = hidden;
    spelled.displayName = shownName;
    spelled.folderPath = shownFolder;
    // Both services are painted into the hidden one's rectangle, so the images have the same size
    // and differ in nothing but their text.
    const QRect rect(0, 0, 384, static_cast<int>(delegate.cardHeight(hidden)) + 8);
    const auto paint = [&](const Service &service) {
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::canvas());
        QPainter painter(&image);
        delegate.paintRow(&painter, rect, service, false, {});
        return image;
    };
    QCOMPARE(paint(hidden), paint(spelled));
}

void Tst_servicelistview::sharedPortNote()
{
    Service service = StoreFixture::service(41, 3000, QStringLiteral("shop-web"), Framework::vite);
    QCOMPARE(ServiceRowDelegate::rowToolTip(service), QString());
    // The other holder is given by its id, process id before port: "4242-3000" shows up in the
    // text as pid 4242. The address named is the one listed in the share.
    service.sharesPortWith = {PortShare{QStringLiteral("4242-3000"), {QStringLiteral("::1")}}};
    QCOMPARE(ServiceRowDelegate::rowToolTip(service),
             QStringLiteral("Port 3000 is also held by pid 4242 on ::1: a browser or a tool "
                            "reaches one server or the other, depending on how it resolves "
                            "localhost"));
}

void Tst_servicelistview::networkMark_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<bool>("marked");

    for (qreal dpr : {1.0, 2.0}) {
        const QByteArray at = dpr == 1.0 ? " 1x" : " 2x";
        QTest::newRow("IPv4 wildcard" + at) << QStringList{"0.0.0.0"} << dpr << true;
        // One address open to the network is enough, even beside a loopback one.
        QTest::newRow("IPv6 wildcard beside loopback" + at)
            << QStringList{"127.0.0.1", "::"} << dpr << true;
        QTest::newRow("both loopbacks" + at) << QStringList{"127.0.0.1", "::1"} << dpr << false;
        // An empty list means that the addresses are not known, and the row then makes no claim:
        // no mark.
        QTest::newRow("not known" + at) << QStringList() << dpr << false;
    }
}

// A server other machines can reach carries a mark on its address line, within the card and
// before the process id; its tooltip names the address to reach it at.
void Tst_servicelistview::networkMark()
{
    QFETCH(QStringList, addresses);
    QFETCH(qreal, dpr);
    QFETCH(bool, marked);

    Service service = StoreFixture::service(41, 5173, QStringLiteral("shop-web"), Framework::vite);
    service.health = Health::healthy(200, 12);
    service.addresses = addresses;
    // A twin that does have the mark. It gives the place to look at even when the tested service
    // has none, where its own rectangle would be empty.
    Service reachable = service;
    reachable.addresses = {QStringLiteral("0.0.0.0")};

    const ServiceRowDelegate delegate;
    const QRect item(0, 0, 384, static_cast<int>(delegate.cardHeight(service)) + 8);
    QImage image(item.size() * static_cast<int>(dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Theme::canvas());
    {
        QPainter painter(&image);
        delegate.paintRow(&painter, item, service, false, {});
    }
    // Where the mark is on a row that has one.
    const QRectF place = delegate.networkMarkRect(item, reachable);
    QVERIFY(!place.isEmpty());
    QVERIFY(delegate.cardRect(item, reachable).contains(place));
    // Widens the mark's rectangle to whole device pixels. The 1 is taken off because QRect counts
    // its bottom right corner as inside: from 10.25 to 20.5 at 2x becomes 20.5 to 41, so pixels 20
    // to 40.
    const QRect pixels(QPoint(qFloor(place.left() * dpr), qFloor(place.top() * dpr)),
                       QPoint(qCeil(place.right() * dpr) - 1, qCeil(place.bottom() * dpr) - 1));
    // Geometry and pixels are checked separately: a rectangle alone would not show that the mark
    // is painted, nor would an empty one show that it is left out.
    QCOMPARE(delegate.networkMarkRect(item, service).isEmpty(), !marked);
    QCOMPARE(count(image, pixels, Theme::accent(), 24) > 0, marked);

    if (marked) {
        // The host is the address passed in, not the wildcard the server listens on; the port
        // comes from the service, and the scheme follows its protocol.
        QCOMPARE(ServiceRowDelegate::networkToolTip(service, QStringLiteral("192.168.1.20")),
                 QStringLiteral("Reachable from the network at http://192.168.1.20:5173"));
        service.protocol = Protocol::https;
        QCOMPARE(ServiceRowDelegate::networkToolTip(service, QStringLiteral("10.0.0.7")),
                 QStringLiteral("Reachable from the network at https://10.0.0.7:5173"));
    }
}

void Tst_servicelistview::rowsFollowANewHeight_data()
{
    QTest::addColumn<bool>("folderBefore");
    QTest::addColumn<bool>("statsBefore");
    QTest::addColumn<bool>("folderAfter");
    QTest::addColumn<bool>("statsAfter");
    QTest::addColumn<bool>("last");

    for (const bool last : {false, true}) {
        const QByteArray where = last ? ", the last row" : ", a row above another";
        QTest::newRow("gains its folder" + where) << false << true << true << true << last;
        QTest::newRow("loses its folder" + where) << true << true << false << true << last;
        QTest::newRow("gains statistics" + where) << true << false << true << true << last;
        QTest::newRow("loses statistics" + where) << true << true << true << false << last;
        QTest::newRow("gains both" + where) << false << false << true << true << last;
        QTest::newRow("loses both" + where) << true << true << false << false << last;
    }
}

// A row whose height changes with a new scan takes its new height, and the rows below it
// move to match, on screen and for the pointer; the list's extent follows.
void Tst_servicelistview::rowsFollowANewHeight()
{
    QFETCH(bool, folderBefore);
    QFETCH(bool, statsBefore);
    QFETCH(bool, folderAfter);
    QFETCH(bool, statsAfter);
    QFETCH(bool, last);

    // Pid, port and name are the same before and after, so the scan updates this row in place
    // instead of removing it and adding another.
    const Service before = StoreFixture::service(12, 3001, QStringLiteral("docs"), Framework::vite,
                                                 folderBefore, statsBefore);
    const Service after = StoreFixture::service(12, 3001, QStringLiteral("docs"), Framework::vite,
                                                folderAfter, statsAfter);
    const Service below =
        StoreFixture::service(13, 3002, QStringLiteral("shop"), Framework::python);
    QList<Service> listed{m_web, before};
    if (!last)
        listed << below;
    show(listed);
    // Short enough to scroll, so that the list's extent shows in the scroll range.
    m_view->resize(384, 60);

    listed[1] = after;
    m_fixture->setServices(listed);
    QVERIFY(m_fixture->scan());
    // Waits on the view's model rather than on the store, since the layout follows the model.
    QTRY_VERIFY(m_view->serviceModel()->service(1).folderPath.has_value() == folderAfter &&
                m_view->serviceModel()->service(1).stats.has_value() == statsAfter);

    const ServiceRowDelegate delegate;
    // With cards of 70, 90 and 70 pixels, say, the second starts at 70 + 8 = 78 and the third at
    // 78 + 90 + 8 = 176. The content ends 12 pixels below the last card, not 8, so its extent is
    // 176 + 70 + 12 = 258.
    const int changedTop = static_cast<int>(delegate.cardHeight(m_web)) + 8;
    const int changedHeight = static_cast<int>(delegate.cardHeight(after));
    const int belowTop = changedTop + changedHeight + 8;
    const int extent = last ? changedTop + changedHeight + 12
                            : belowTop + static_cast<int>(delegate.cardHeight(below)) + 12;
    // The scroll range is the content that does not fit: an extent of 258 in a viewport of 60
    // gives a maximum of 198.
    QTRY_COMPARE(m_view->verticalScrollBar()->maximum(), extent - m_view->viewport()->height());
    // visualRect() counts from the viewport's top, so this equals the position in the content only
    // while the list is not scrolled.
    QCOMPARE(m_view->visualRect(m_view->serviceModel()->index(1)).top(), changedTop);
    if (last)
        return;
    QCOMPARE(m_view->visualRect(m_view->serviceModel()->index(2)).top(), belowTop);

    // The pointer finds the row below where it is drawn now, and it is drawn there: its
    // card's fill inside, the canvas in the gap above it.
    m_view->resize(384, 470);
    const int middle = belowTop + static_cast<int>(delegate.cardHeight(below)) / 2;
    QTRY_COMPARE(m_view->indexAt(QPoint(192, middle)).row(), 2);
    // The gap belongs to the item above it: 4 pixels above the third card is still inside the 8
    // that end the second item.
    QCOMPARE(m_view->indexAt(QPoint(192, belowTop - 4)).row(), 1);
    // Repainting may come later than the new layout, hence the retry. The sample at x = 20 expects
    // the resting fill, so the row must not be hovered.
    QTRY_VERIFY(near(shot().pixelColor(20, middle), over(Theme::card(), Theme::canvas()), 1));
    QVERIFY(near(shot().pixelColor(192, belowTop - 4), Theme::canvas(), 1));
}

QTEST_MAIN(Tst_servicelistview)
#include "tst_servicelistview.moc"
