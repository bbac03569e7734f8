/*
 * Drives the root view as a popover and as a window, over a store whose services, health and scans
 * the fixture controls, with desktop and process requests recorded instead of carried out. A
 * typical test sets services, scans, builds the view with show(), acts through the store, keys,
 * mouse or accessibility tree, then reads child widgets found by object name. The list's model
 * takes up store changes later, so tests wait with QTRY or force it with sync(). Heights are
 * animated as well, so height checks wait for them to settle. The view uses the store and
 * recorders by reference and has to go before the store does.
 */
#include "App/PopoverWindow.h"
#include "ChromeFixture.h"
#include "Views/EmptyStateView.h"
#include "Views/FooterButton.h"
#include "Views/HeaderIconButton.h"
#include "Views/RootView.h"
#include "Views/SearchField.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

using Control = ServiceRowDelegate::Control;
using Command = RowMenu::Command;

// One object of this class runs all the tests, so what a test leaves in the members would reach
// the next one; init() and cleanup() therefore run around each test and around each data row.
class Tst_rootview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void content_data();
    void content();
    void loadingOnlyForTheFirstScanAndSlowOnes_data();
    void loadingOnlyForTheFirstScanAndSlowOnes();
    void popoverFollowsItsRows_data();
    void popoverFollowsItsRows();
    void popoverHeightMovesSmoothly();
    void rowsGiveWayWithoutABlank_data();
    void rowsGiveWayWithoutABlank();
    void windowFrame();
    void shortcutFocusesTheFieldFromAnywhere();
    void rowActions_data();
    void rowActions();
    void stopRemovesAtOnceAndRefreshesLater();
    void keyboard_data();
    void keyboard();
    void typingFromTheListGoesToTheSearch();
    void escapeClearsTheSearchThenClosesThePopover();
    void barButtonsTakeTheirHoverFromThePointerOnShow();
    void accessibleRows();
    void accessibleControls_data();
    void accessibleControls();
    void colours();

private:
    RootView *show(Presentation presentation);
    QList<Service> services(int count) const;
    // Needs m_root, which show() sets; a test that builds its own view can't use this or child().
    ServiceListView *list() const { return m_root->findChild<ServiceListView *>(); }
    // Gives null when no child has the name. The frame tests rely on that to tell that a part was
    // not built at all, while isVisible() tells whether a built part shows.
    QWidget *child(const char *name) const
    {
        return m_root->findChild<QWidget *>(QLatin1String(name));
    }
    // Waits until the popover's height has stopped moving: unchanged for longer than a
    // motion takes, and the view as tall as its parts.
    bool heightSettled() const
    {
        QElapsedTimer still;
        still.start();
        // No height is negative, so the first poll counts as a change and the quiet period starts
        // there.
        int last = -1;
        return QTest::qWaitFor(
            [&] {
                const int now = child("contentArea")->height();
                // The second condition catches a pause: the content may hold still for a moment
                // while the view has yet to reach the height it asks for. That restarts the wait
                // too. A view sized by hand would never meet it, so this is for the popover only.
                if (now != last || m_root->height() != m_root->sizeHint().height()) {
                    last = now;
                    still.restart();
                }
                // Twice the motion's length, so a motion that starts just after a quiet poll still
                // gets noticed. If the height keeps changing for 10 s the wait gives false, and
                // the caller's QVERIFY fails.
                return still.elapsed() > 2 * ServiceListView::listMotionDuration.count();
            },
            10000);
    }
    // Which content shows: exactly one of the three, or "none" or "several".
    QString shownContent() const;

    // Members are destroyed in reverse order, so m_root, declared last, goes before the store and
    // the recorders it was given. Keep it last.
    std::unique_ptr<ChromeFixture> m_fixture;
    RecordingDesktop m_desktop;
    RecordingProcesses m_processes;
    FakeAutostart m_autostart;
    std::unique_ptr<RootView> m_root;
};

// The recorders are replaced by new ones rather than emptied, which also undoes settings made by a
// test, such as endOnTerm or the added executables.
void Tst_rootview::init()
{
    m_fixture = std::make_unique<ChromeFixture>();
    m_desktop = RecordingDesktop();
    m_processes = RecordingProcesses();
}

// The open menu is closed first, then the view goes, then the store it was built on; resetting the
// fixture earlier would leave the view with a dead store.
void Tst_rootview::cleanup()
{
    // m_root is null after a test that made its own view, and list() would go through that null
    // pointer.
    if (m_root && list()->openMenu())
        list()->openMenu()->close();
    m_root.reset();
    m_fixture.reset();
}

// Replaces any earlier view with a new one on the same store, so services set and scanned before
// the call are known to it from the start. Gives null when the window is not exposed in time;
// callers wrap the call in QVERIFY to stop there. Only the popover gets a callback as the last
// argument; the window gets an empty function.
RootView *Tst_rootview::show(Presentation presentation)
{
    m_root = std::make_unique<RootView>(
        *m_fixture->store, presentation, m_desktop, m_processes, m_autostart,
        presentation == Presentation::popover ? std::function<void()>([] {})
                                              : std::function<void()>());
    // The popover finds its own height, the window has to be given one. windowFrame() counts on
    // these 620: it resizes to 800 and expects the list to gain the 180 between them.
    if (presentation == Presentation::window)
        m_root->resize(RootView::windowIdealWidth, 620);
    m_root->show();
    if (!QTest::qWaitForWindowExposed(m_root.get()))
        return nullptr;
    return m_root.get();
}

// Service i gets pid 10 + i, port 3000 + i and the name svc-i, so found[1] of services(2) is pid
// 11 on port 3001. The expected strings in the data tables are built on these numbers. Calls with
// the same count give services with the same ids, so a test can call this again to name the ones
// it set before.
QList<Service> Tst_rootview::services(int count) const
{
    QList<Service> found;
    for (int i = 0; i < count; ++i)
        found << ChromeFixture::service(10 + i, 3000 + i, QStringLiteral("svc-%1").arg(i));
    return found;
}

// Builds one word or phrase from what is visible, so a single comparison checks both that the
// right content shows and that the other two don't. The list's count is read from its label, not
// from the model. isVisible() is false under a hidden parent, so the view itself must be showing.
QString Tst_rootview::shownContent() const
{
    QStringList shown;
    if (child("loadingState")->isVisible())
        shown << QStringLiteral("loading");
    if (child("emptyState")->isVisible())
        shown << static_cast<QLabel *>(child("emptyStateTitle"))->text();
    if (child("serviceListArea")->isVisible())
        shown << QStringLiteral("list of ") + static_cast<QLabel *>(child("serviceCount"))->text();
    if (shown.size() > 1)
        return QStringLiteral("several: ") + shown.join(u',');
    return shown.isEmpty() ? QStringLiteral("none") : shown.first();
}

void Tst_rootview::content_data()
{
    QTest::addColumn<int>("known");     // services the first scan finds; -1: no scan yet
    QTest::addColumn<bool>("scanning"); // a scan runs now
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("shown");

    QTest::newRow("before the first scan") << -1 << false << ""
                                           << "loading";
    QTest::newRow("first scan running") << -1 << true << ""
                                        << "loading";
    QTest::newRow("first scan running, a search typed") << -1 << true << "svc"
                                                        << "loading";
    QTest::newRow("the scan found nothing") << 0 << false << ""
                                            << "Nothing running";
    QTest::newRow("nothing known and a scan runs again: no blink") << 0 << true << ""
                                                                   << "Nothing running";
    QTest::newRow("a search typed, nothing known") << 0 << false << "x"
                                                   << "No matches";
    QTest::newRow("services known") << 3 << false << ""
                                    << "list of 3";
    QTest::newRow("services known, a scan runs: the list stays") << 3 << true << ""
                                                                 << "list of 3";
    // Of svc-0, svc-1 and svc-2 only one contains the search. The count has to follow the filtered
    // rows, not the three services the store knows.
    QTest::newRow("the count is of the rows shown") << 3 << false << "svc-1"
                                                    << "list of 1";
    QTest::newRow("a search matching none") << 3 << false << "zzz"
                                            << "No matches";
    QTest::newRow("spaces only match everything") << 3 << false << "  "
                                                  << "list of 3";
}

// The view is shown before the first scan, since the rows with -1 need it in its initial state.
// Scan, held scan and search are then applied in that order on top of it.
void Tst_rootview::content()
{
    QFETCH(int, known);
    QFETCH(bool, scanning);
    QFETCH(QString, search);
    QFETCH(QString, shown);

    QVERIFY(show(Presentation::popover));
    if (known >= 0) {
        m_fixture->setServices(services(known));
        QVERIFY(m_fixture->scan());
    }
    // Holding the fixture keeps the refreshed scan open, so the store stays in its scanning state
    // while the content is checked. Without the hold the scan could end before the comparison.
    if (scanning) {
        m_fixture->hold();
        m_fixture->store->refresh();
        QVERIFY(m_fixture->store->isScanning());
    }
    m_fixture->store->setSearchText(search);
    // The content follows the model, which changes after the store does, so the expected state may
    // take a few turns of the event loop to appear.
    QTRY_COMPARE(shownContent(), shown);

    auto *empty = m_root->findChild<EmptyStateView *>();
    const auto *message = static_cast<QLabel *>(child("emptyStateMessage"));
    if (shown == QLatin1String("No matches")) {
        QCOMPARE(empty->symbol(), QStringLiteral("magnifyingglass"));
        QCOMPARE(message->text(), QStringLiteral("Try a different name or port."));
    } else if (shown == QLatin1String("Nothing running")) {
        QCOMPARE(empty->symbol(), QStringLiteral("wifi.slash"));
        QCOMPARE(message->text(),
                 QStringLiteral("Start a dev server and it appears here automatically."));
    } else if (shown == QLatin1String("loading")) {
        QCOMPARE(static_cast<QLabel *>(child("loadingText"))->text(),
                 QStringLiteral("Scanning ports\u2026"));
    } else {
        QCOMPARE(static_cast<QLabel *>(child("sectionTitle"))->text(), QStringLiteral("SERVICES"));
        QCOMPARE(static_cast<QLabel *>(child("serviceCount"))->text(),
                 QString::number(list()->serviceModel()->rowCount()));
    }
    // Nothing of the content changes the popover's width.
    QCOMPARE(m_root->width(), RootView::popoverWidth);
}

// The cases cross what is known with how long the scan lasts. Holding for 0 ms releases the scan
// right after it starts; 1000 ms is far beyond the delay of the spinner, so a slow case can't pass
// as a quick one.
void Tst_rootview::loadingOnlyForTheFirstScanAndSlowOnes_data()
{
    QTest::addColumn<int>("known");  // services found before; -1: this is the first scan
    QTest::addColumn<int>("holdMs"); // how long the scan is held open
    QTest::addColumn<bool>("spinner");

    QTest::newRow("first scan, quick") << -1 << 0 << true;
    QTest::newRow("first scan, slow") << -1 << 1000 << true;
    QTest::newRow("nothing running, quick scan") << 0 << 0 << false;
    QTest::newRow("nothing running, slow scan") << 0 << 1000 << true;
    QTest::newRow("services known, slow scan") << 2 << 1000 << false;
}

// The spinner shows while the first scan runs, and later only when nothing is known and a
// scan takes longer than the delay; the popover keeps its height throughout.
void Tst_rootview::loadingOnlyForTheFirstScanAndSlowOnes()
{
    QFETCH(int, known);
    QFETCH(int, holdMs);
    QFETCH(bool, spinner);
    QVERIFY(show(Presentation::popover));
    // An earlier scan gives the store its answer, even if that is "nothing", so the scan measured
    // below is no longer the first. Its spinner must be gone before the measuring starts, or
    // watch() would record the old one.
    if (known >= 0) {
        m_fixture->setServices(services(known));
        QVERIFY(m_fixture->scan());
        QTRY_COMPARE(list()->serviceModel()->rowCount(), known);
        QTRY_VERIFY(!child("loadingState")->isVisible());
    }
    QVERIFY(heightSettled());
    const int height = m_root->height();

    // When the spinner first shows and how tall the view is then, seen from the scan's start.
    QElapsedTimer clock;
    // All three stay at -1 until the event is seen, and the checks at the end read -1 as "did not
    // happen".
    qint64 shownAt = -1;
    int heightShown = -1;
    qint64 scanTook = -1;
    // Keeps the first sighting only, with the height at that moment; later calls change nothing.
    // It runs from the timer, and by hand where waiting for the next tick could miss a short
    // showing.
    const auto watch = [&] {
        if (shownAt < 0 && child("loadingState")->isVisible()) {
            shownAt = clock.elapsed();
            heightShown = m_root->height();
        }
    };
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, watch);
    connect(m_fixture->store.get(), &ServiceStore::isScanningChanged, this, [&] {
        if (!m_fixture->store->isScanning())
            scanTook = clock.elapsed();
    });

    // The order matters: hold first so the scan can't finish early, then start the clock, then
    // refresh, so the times count from just before the scan begins.
    m_fixture->hold();
    clock.start();
    m_fixture->store->refresh();
    // Read before the event loop runs again, so it is true only if refresh() itself left the
    // spinner showing. The first scan needs that; a later scan must not do it.
    const bool atOnce = child("loadingState")->isVisible();
    watch();
    sampler.start(10);
    if (holdMs > 0)
        QTest::qWait(holdMs);
    m_fixture->release();
    // The scan's end arrives as a signal through the event loop. The 20 ms after it let the view
    // react, and the last watch() picks up a spinner that the 10 ms sampler has not met yet.
    QTRY_VERIFY(scanTook >= 0);
    QTest::qWait(20);
    watch();

    if (known < 0) {
        QVERIFY(atOnce);
    } else if (spinner) {
        // Not before the delay, less the few percent a coarse timer may come early.
        QVERIFY2(shownAt >= 250, qPrintable(QString::number(shownAt)));
    } else if (holdMs == 0) {
        // A quick scan leaves the empty state alone, unless this machine took the delay.
        QVERIFY2(shownAt < 0 || scanTook >= 250,
                 qPrintable(QStringLiteral("shown at %1 ms of %2").arg(shownAt).arg(scanTook)));
    } else {
        // With services known the list stays, so the spinner must not have been seen at any
        // sample, however long the scan took.
        QCOMPARE(shownAt, -1);
    }
    if (known >= 0)
        QVERIFY(!atOnce);
    if (spinner) {
        QVERIFY(shownAt >= 0);
        if (known >= 0)
            QCOMPARE(heightShown, height);
    }
    // Afterwards the scan's answer shows: nothing found again, or the list.
    QTRY_VERIFY(!child("loadingState")->isVisible());
    // True for 0 and also for -1: the first-scan cases set no services, so their scan ends in the
    // empty state too.
    QCOMPARE(child("emptyState")->isVisible(), known <= 0);
    if (known >= 0)
        QTRY_COMPARE(m_root->height(), height);
}

void Tst_rootview::popoverFollowsItsRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("one row still gets 300") << 1;
    QTest::newRow("four rows: their own height") << 4;
    QTest::newRow("twenty rows stop at 470 and scroll") << 20;
}

// Adds up the row heights the view itself reports and derives the list height from them, so the
// test holds when the row design changes, as long as four rows stay between the limits.
void Tst_rootview::popoverFollowsItsRows()
{
    QFETCH(int, rows);
    m_fixture->setServices(services(rows));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    ServiceListView *view = list();
    QTRY_COMPARE(view->serviceModel()->rowCount(), rows);

    int content = 0;
    for (int row = 0; row < rows; ++row)
        content += view->sizeHintForRow(row);
    // A short list is raised to 300 and a long one cut to 470. A sum of 380, say, stays 380, while
    // 1900 becomes 470 and the rest is reached by scrolling.
    const int expected = std::clamp(content, 300, 470);
    // Guards the case itself: if four rows grew or shrank past a limit, the test would still pass
    // but no longer cover a height that comes from the rows.
    if (rows == 4)
        QVERIFY2(content > 300 && content < 470, "four rows should fall inside the range");
    QTRY_COMPARE(view->height(), expected);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The bar is not drawn, but its range still tells whether there is anything to scroll: above 0
    // only when the rows are taller than the 470 cap.
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, content > 470);

    // The popover is exactly as tall as its parts, and 384 wide.
    const int parts = child("header")->height() + child("searchField")->height() +
                      child("serviceListArea")->height() + child("footer")->height();
    QCOMPARE(m_root->size(), QSize(RootView::popoverWidth, parts));
    QVERIFY(child("detachButton"));
    QVERIFY(!child("windowControlsStrip"));

    // A search keeps the popover's height: "No matches" takes the rows' place.
    m_fixture->store->setSearchText(QStringLiteral("zzz"));
    QTRY_VERIFY(child("emptyState")->isVisible());
    // Comparing at once could catch the old height just before it starts to move; only a settled
    // height shows that the search kept it.
    QVERIFY(heightSettled());
    QCOMPARE(m_root->height(), parts);
    // Without one, the popover follows its content again.
    m_fixture->store->setSearchText(QString());
    m_fixture->setServices({});
    QVERIFY(m_fixture->scan());
    QTRY_VERIFY(child("emptyState")->isVisible());
    QTRY_VERIFY(m_root->height() < parts);
}

void Tst_rootview::rowsGiveWayWithoutABlank_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a search that matches nothing") << "search";
    QTest::newRow("the last servers stop") << "stop";
}

// Frame by frame, the rows give way to the empty state: never a blank list, never neither;
// the last rows fade out as any other; a search keeps the popover's height.
void Tst_rootview::rowsGiveWayWithoutABlank()
{
    QFETCH(QString, change);
    m_fixture->setServices(services(3));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QVERIFY(heightSettled());
    const int height = m_root->height();

    if (change == "search") {
        m_fixture->store->setSearchText(QStringLiteral("zzz"));
    } else {
        // The services are removed one by one with no event loop turn between them, so the view
        // gets three changes in quick succession and has to fade the rows out together.
        for (const Service &service : services(3))
            m_fixture->store->removeService(service);
    }
    // The states in order, with repeats in a row folded together, such as "list of 3" followed by
    // "Nothing running". The loop polls about every 4 ms for a second, long enough for the fade
    // and the switch to the empty state.
    QStringList seen;
    int fading = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        const QString shown = shownContent();
        if (seen.isEmpty() || seen.last() != shown)
            seen << shown;
        // The list may show for three reasons: the model has rows, removed rows are still fading,
        // or a change is waiting to be taken up. If none holds while the list shows, the user sees
        // an empty area.
        const bool rowsShow = list()->serviceModel()->rowCount() > 0 ||
                              !list()->leavingIds().isEmpty() || list()->hasPendingChange();
        if (shown.startsWith(QLatin1String("list")))
            QVERIFY2(rowsShow, "a blank list");
        // Counts the frames in which removed rows are still drawn. At the end there must be some
        // for stopped servers and none for a search.
        if (shown.startsWith(QLatin1String("list")) && !list()->leavingIds().isEmpty())
            ++fading;
        if (change == "search")
            QCOMPARE(m_root->height(), height);
        QTest::qWait(4);
    }
    const QString empty = change == "search" ? "No matches" : "Nothing running";
    QCOMPARE(seen.last(), empty);
    for (const QString &shown : std::as_const(seen))
        QVERIFY2(shown.startsWith(QLatin1String("list")) || shown == empty,
                 qPrintable(seen.join(QStringLiteral(" > "))));
    // The stopped rows faded out before the empty state came; a search's went at once.
    QCOMPARE(fading > 0, change == "stop");
}

// The popover's height goes to the new content's without a jump: from where it was, one way,
// to where it belongs.
void Tst_rootview::popoverHeightMovesSmoothly()
{
    // Starts at eight rows, and the loop then goes 2, 8, 0, 5, so the height has to shrink, grow,
    // shrink to the empty state and grow back out of it.
    m_fixture->setServices(services(8));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QVERIFY(heightSettled());
    QWidget *content = child("contentArea");

    for (int rows : {2, 8, 0, 5}) {
        // Only a label for the failure messages, such as "8 rows"; nothing is searched here.
        const QByteArray search = QByteArray::number(rows) + " rows";
        const int from = content->height();
        m_fixture->setServices(services(rows));
        QVERIFY(m_fixture->scan());
        // Takes the new rows into the model now, so the height's motion begins here and not at
        // some later turn of the event loop, before the sampler is ready.
        list()->serviceModel()->sync();
        // Starting with the old height makes a jump at the very beginning part of the sequence.
        // Only changes are added, so equal neighbours don't hide a motion that did not happen.
        QList<int> heights{from};
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (heights.last() != content->height())
                heights << content->height();
        });
        sampler.start(5);
        // This wait runs the event loop, which is what lets the sampler fire. Its last tick may
        // come before the final step, hence the extra reading after stop().
        QVERIFY(heightSettled());
        sampler.stop();
        if (heights.last() != content->height())
            heights << content->height();
        QVERIFY2(heights.size() >= 2, search.constData());
        // Sorted forwards means the height only grew, sorted backwards that it only shrank. For
        // example 470, 400, 300 passes, while 470, 290, 300 overshoots and is sorted neither way.
        QVERIFY2(std::is_sorted(heights.begin(), heights.end()) ||
                     std::is_sorted(heights.rbegin(), heights.rend()),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(search)).arg([&] {
                     QStringList text;
                     for (int h : heights)
                         text << QString::number(h);
                     return text.join(u' ');
                 }())));
    }
}

void Tst_rootview::windowFrame()
{
    // The services are set but not scanned, so the view opens with the spinner of the first scan.
    // The scan comes in the loop below, after a search that matches nothing, and so leads to the
    // empty state instead of the list.
    m_fixture->setServices(services(2));
    QVERIFY(show(Presentation::window));
    QVERIFY(!child("detachButton"));
    QWidget *strip = child("windowControlsStrip");
    QVERIFY(strip);
    QCOMPARE(strip->height(), RootView::windowControlsHeight);
    QVERIFY(m_root->dragHandles().contains(child("header")));
    QCOMPARE(m_root->sizeHint().width(), 480);

    // At its least the window still gives the list its 300 under the bars.
    QCOMPARE(m_root->minimumWidth(), 400);
    const int bars = strip->height() + child("header")->height() + child("searchField")->height() +
                     child("footer")->height();
    // The header belongs to the list, which is not what shows at this point, so its wanted height
    // is taken from the size hint instead of its geometry.
    const int sectionHeader = 2 + child("sectionHeader")->sizeHint().height();
    QCOMPARE(m_root->minimumHeight(), bars + sectionHeader + 300);

    // Without a list (the spinner of the first scan, then an empty state), the bars stay at
    // the top and the footer at the bottom; what shows is centred in the list's place.
    for (const char *state : {"loadingState", "emptyState"}) {
        if (QLatin1String(state) == QLatin1String("emptyState")) {
            m_fixture->store->setSearchText(QStringLiteral("zzz"));
            QVERIFY(m_fixture->scan());
        }
        QTRY_VERIFY(child(state)->isVisible());
        QCOMPARE(strip->y(), 0);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height: in
        // a window 620 tall the footer ends at 619.
        QCOMPARE(child("footer")->geometry().bottom(), m_root->height() - 1);
        // The space between the search field and the footer. With the field's bottom at 139 and
        // the footer at 580 it starts at 140 and is 580 - 139 - 1 = 440 tall, so it ends at 579,
        // right above the footer.
        const QRect area(0, child("searchField")->geometry().bottom() + 1, m_root->width(),
                         child("footer")->y() - child("searchField")->geometry().bottom() - 1);
        const QRect shown(child(state)->mapTo(m_root.get(), QPoint(0, 0)), child(state)->size());
        // One pixel either way is allowed, since an odd height inside an even one can't be centred
        // exactly.
        QVERIFY2(qAbs(shown.center().y() - area.center().y()) <= 1,
                 qPrintable(QStringLiteral("%1 centred at %2, the area at %3")
                                .arg(QLatin1String(state))
                                .arg(shown.center().y())
                                .arg(area.center().y())));
        // Something that filled the whole area would have the same centre, so the check above
        // means little unless what shows is clearly smaller than its place.
        QVERIFY(shown.height() < area.height() - 100);
    }

    // With the list, it takes all the rest and grows with the window.
    m_fixture->store->setSearchText(QString());
    QTRY_VERIFY(child("serviceListArea")->isVisible());
    QCOMPARE(strip->y(), 0);
    QCOMPARE(child("footer")->geometry().bottom(), m_root->height() - 1);
    const int before = list()->height();
    // The window goes from 620 to 800 tall while the bars keep their heights, so all 180 must go
    // to the list.
    m_root->resize(600, 800);
    QTRY_COMPARE(list()->height(), before + 180);
    QCOMPARE(child("searchField")->width(), 600);
}

void Tst_rootview::shortcutFocusesTheFieldFromAnywhere()
{
    m_fixture->setServices(services(3));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
    auto *field = m_root->findChild<SearchField *>();
    auto *input = field->findChild<QLineEdit *>(QStringLiteral("searchInput"));
    // The field starts unfocused.
    QVERIFY(!field->isFocused());
    // The shortcut is sent to whichever widget has the focus, not to the field, to show that it
    // works from elsewhere. There is a focus widget only while the window is active, hence the
    // wait before.
    QWidget *holder = QApplication::focusWidget();
    QVERIFY(holder);

    QTest::keyClick(holder, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(field->isFocused());
    // The K of the shortcut must not end up as text in the field it has just focused.
    QCOMPARE(input->text(), QString());

    // Plain keys type and filter the list.
    QTest::keyClicks(input, QStringLiteral("svc-1"));
    // The store has the text as soon as it is typed, so no wait is needed here; the model filters
    // its rows a little later, which is why the row count is waited for.
    QCOMPARE(m_fixture->store->searchText(), QStringLiteral("svc-1"));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 1);

    // The store's text shows in the field (the other presentation shares it).
    m_fixture->store->setSearchText(QString());
    QCOMPARE(input->text(), QString());
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 3);
}

// The request is the recorder's own text: a verb and its argument, or for a started program its
// arguments in brackets and its working directory. Pinning changes only the store, so its request
// is empty.
void Tst_rootview::rowActions_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("request");

    QTest::newRow("Open in Browser") << Command::openInBrowser << "open http://localhost:3000";
    QTest::newRow("Copy URL") << Command::copyUrl << "clipboard http://localhost:3000";
    QTest::newRow("Copy Port") << Command::copyPort << "clipboard 3000";
    QTest::newRow("Reveal in File Manager") << Command::reveal << "reveal /srv/svc-0";
    // The editor gets the folder as an argument and no working directory; the terminal below gets
    // no argument and is started in the folder.
    QTest::newRow("Open in Editor")
        << Command::openInEditor << "start /usr/local/bin/code [/srv/svc-0] in ";
    QTest::newRow("Open in Terminal")
        << Command::openInTerminal << "start /usr/bin/xterm [] in /srv/svc-0";
    QTest::newRow("Pin to Top") << Command::togglePin << "";
}

void Tst_rootview::rowActions()
{
    QFETCH(Command, command);
    QFETCH(QString, request);
    const Service web = services(1).first();
    m_fixture->setServices({web});
    m_desktop.executables << QStringLiteral("/usr/local/bin/code");
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 1);

    // A point inside the row's card, in the viewport's coordinates. The context menu event needs
    // it in global coordinates too.
    const QPoint at = list()->controlRect(web.id(), Control::body).topLeft() + QPoint(60, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list()->viewport(), &event);
    RowMenu *menu = list()->openMenu();
    QVERIFY(menu);
    menu->action(command)->trigger();

    // All requests are joined before comparing, so one expected line also shows that the command
    // made no second request.
    QCOMPARE(m_desktop.requests.join(u'\n'), request);
    // Checked for all commands: the port is pinned after Pin to Top and not pinned after the
    // others.
    QCOMPARE(m_fixture->store->pinnedPorts().contains(3000), command == Command::togglePin);
    QVERIFY(m_processes.sent.isEmpty());
}

void Tst_rootview::stopRemovesAtOnceAndRefreshesLater()
{
    // A server still running 1.4 s after it was asked to stop.
    m_processes.endOnTerm = false;
    const QList<Service> found = services(2);
    m_fixture->setServices(found);
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 2);
    // The scans made so far are the base for the counts below: one more for the refresh after the
    // stop, and another after the kill.
    const int scans = m_fixture->scans();

    const QPoint stop = list()->controlRect(found[1].id(), Control::stop).center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, stop);
    QElapsedTimer clock;
    clock.start();
    // Recorded as pid and signal: 11 is the second service, 15 is SIGTERM. This and the two checks
    // of the store are made without waiting, so the row must leave the store within the click
    // itself.
    QCOMPARE(m_processes.sent, QStringList{QStringLiteral("11:15")});
    QCOMPARE(m_fixture->store->services().size(), 1);
    QCOMPARE(m_fixture->store->services().first().id(), found[0].id());
    QTRY_COMPARE(static_cast<QLabel *>(child("serviceCount"))->text(), QStringLiteral("1"));

    // The scan still lists it (as if it had not ended yet), so the refresh brings it back.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->scans(), scans + 1, 5000);
    // Somewhat less than the 1.4 s, because a coarse timer may fire a few percent early and the
    // clock starts only after the click was handled.
    QVERIFY2(clock.elapsed() >= 1300, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 2);
    QCOMPARE(static_cast<QLabel *>(child("serviceCount"))->text(), QStringLiteral("2"));
    // Still there after the grace period: killed, and the list read again right after.
    QTRY_COMPARE_WITH_TIMEOUT(m_processes.sent.last(), QStringLiteral("11:9"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->scans(), scans + 2, 5000);
}

// Each case is a path of moves followed by one deciding key. The first Down selects the first row,
// so "dd" stands on svc-1 with port 3001 and pid 11. The modifiers are stored as int to match
// their column.
void Tst_rootview::keyboard_data()
{
    QTest::addColumn<bool>("fromField"); // the moves start in the search field, else the view
    QTest::addColumn<QString>("moves");  // d: Down, u: Up, r: Right, l: Left
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("done"); // what the desktop, the processes or the menu saw

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Enter opens") << false << "dd" << int(Qt::Key_Return) << none
                                 << "open http://localhost:3001";
    QTest::newRow("keypad Enter opens") << false << "dd" << int(Qt::Key_Enter)
                                        << int(Qt::KeypadModifier) << "open http://localhost:3001";
    QTest::newRow("from the search field")
        << true << "d" << int(Qt::Key_Return) << none << "open http://localhost:3000";
    QTest::newRow("Up from the search field: the last row")
        << true << "u" << int(Qt::Key_Return) << none << "open http://localhost:3002";
    QTest::newRow("down and up again")
        << false << "ddu" << int(Qt::Key_Return) << none << "open http://localhost:3000";
    // Six moves down over three rows: the selection stops at the last one and does not start again
    // from the top.
    QTest::newRow("stays on the last row")
        << false << "dddddd" << int(Qt::Key_Return) << none << "open http://localhost:3002";
    QTest::newRow("Ctrl+C copies the URL")
        << false << "dd" << int(Qt::Key_C) << ctrl << "clipboard http://localhost:3001";
    QTest::newRow("Ctrl+Shift+C copies the port")
        << false << "dd" << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier)
        << "clipboard 3001";
    QTest::newRow("Delete stops") << false << "dd" << int(Qt::Key_Delete) << none << "signal 11:15";
    QTest::newRow("the Menu key opens the row menu")
        << false << "dd" << int(Qt::Key_Menu) << none << "menu Pin to Top";
    QTest::newRow("Shift+F10 opens the row menu")
        << false << "dd" << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "menu Pin to Top";
    // Right and Left walk the selected row's buttons; Space or Enter presses the one reached.
    QTest::newRow("Right, Right, Enter: Copy URL")
        << false << "drr" << int(Qt::Key_Return) << none << "clipboard http://localhost:3000";
    // The buttons come in the order Open, Copy URL, Stop, menu, so three moves right reach Stop on
    // the first row, whose pid is 10.
    QTest::newRow("on to Stop, Space presses it")
        << false << "drrr" << int(Qt::Key_Space) << none << "signal 10:15";
    QTest::newRow("back from Stop to Copy URL")
        << false << "drrrl" << int(Qt::Key_Space) << none << "clipboard http://localhost:3000";
    QTest::newRow("Right stops at the menu button, which opens the menu")
        << false << "drrrrrr" << int(Qt::Key_Return) << none << "menu Pin to Top";
    // Two moves right are undone by two moves left; the third has nowhere to go and leaves the row
    // itself selected, so Enter opens it.
    QTest::newRow("Left all the way back: Enter opens the row")
        << false << "drrlll" << int(Qt::Key_Return) << none << "open http://localhost:3000";
    // Down gives up the button reached and selects the next row. Space there presses nothing, so
    // an empty result shows that Copy URL was not carried over.
    QTest::newRow("Down from a button: the next row itself")
        << false << "drrd" << int(Qt::Key_Space) << none << "";
    QTest::newRow("nothing selected, nothing done")
        << false << "" << int(Qt::Key_Delete) << none << "";
}

void Tst_rootview::keyboard()
{
    QFETCH(bool, fromField);
    QFETCH(QString, moves);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, done);
    m_fixture->setServices(services(3));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 3);
    auto *field = m_root->findChild<SearchField *>();
    if (fromField)
        field->focusInput();
    // Without a click or shortcut the view itself holds the focus, so the moves can start from it
    // as well as from the field.
    QVERIFY(fromField ? field->isFocused() : m_root->hasFocus());

    for (const QChar move : moves) {
        const Qt::Key key = move == u'd'   ? Qt::Key_Down
                            : move == u'u' ? Qt::Key_Up
                            : move == u'r' ? Qt::Key_Right
                                           : Qt::Key_Left;
        // The focus widget is asked for again at each step, because the first Down hands the focus
        // from the view or the field to the list.
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    // Without a move there is no selection, so there is no card to look up and no outline to
    // check.
    if (!moves.isEmpty()) {
        // The list holds the focus and draws its selection: an outline like the focused field's.
        QVERIFY(list()->hasFocus());
        const QRect card = list()->controlRect(list()->selectedId(), Control::body);
        const QImage image = list()->viewport()->grab().toImage();
        // The expected colour is mixed in the order it is painted: the card's hover fill over the
        // canvas, then the accent at 0.7 over that. The pixel is taken halfway down the left edge,
        // away from the corners, and may differ by a little from rounding.
        const QColor outline = over(ViewStyle::withOpacity(Theme::accent(), 0.7),
                                    over(Theme::cardHover(), Theme::canvas()));
        QVERIFY2(near(image.pixelColor(card.left(), card.center().y()), outline, 3),
                 qPrintable(image.pixelColor(card.left(), card.center().y()).name()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // Gathers desktop requests, signals and an opened menu into one text, so a key that did
    // something besides the expected action fails too, and an empty text means that nothing
    // happened.
    QStringList seen = m_desktop.requests;
    for (const QString &signal : std::as_const(m_processes.sent))
        seen << QStringLiteral("signal ") + signal;
    if (RowMenu *menu = list()->openMenu()) {
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        seen << QStringLiteral("menu ") + menu->action(Command::togglePin)->text();
    }
    QCOMPARE(seen.join(u'\n'), done);
}

void Tst_rootview::typingFromTheListGoesToTheSearch()
{
    m_fixture->setServices(services(3));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 3);
    QTest::keyClick(m_root.get(), Qt::Key_Down);
    QVERIFY(list()->hasFocus());
    QCOMPARE(list()->selectedId(), services(3).first().id());

    // Sent one character at a time to whatever has the focus then: the first goes to the list and
    // moves the focus to the field, the others have to go to the field. One call for the whole
    // word would keep sending to the list.
    for (const QChar c : QStringLiteral("svc-2"))
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
    auto *field = m_root->findChild<SearchField *>();
    QVERIFY(field->isFocused());
    QCOMPARE(field->text(), QStringLiteral("svc-2"));
    QCOMPARE(m_fixture->store->searchText(), QStringLiteral("svc-2"));
    // The selection went with the focus; nothing acts on a row unseen.
    QVERIFY(list()->selectedId().isEmpty());
    // With no selection left, Enter in the field must not open the row that was selected before
    // the typing.
    QTest::keyClick(field->input(), Qt::Key_Return);
    QVERIFY(m_desktop.requests.isEmpty());

    // Down from the field selects among the rows that are left.
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 1);
    QTest::keyClick(field->input(), Qt::Key_Down);
    QCOMPARE(list()->selectedId(), services(3).last().id());
}

// The view is built here inside a real PopoverWindow, since closing is the window's part. m_root
// stays null, so the helpers list() and child() are not available and children are looked up from
// root.
void Tst_rootview::escapeClearsTheSearchThenClosesThePopover()
{
    m_fixture->setServices(services(2));
    QVERIFY(m_fixture->scan());
    auto *root = new RootView(*m_fixture->store, Presentation::popover, m_desktop, m_processes,
                              m_autostart, [] {});
    PopoverWindow popover(root);
    popover.popUp(QRect());
    QVERIFY(QTest::qWaitForWindowActive(&popover));
    auto *field = root->findChild<SearchField *>();
    field->focusInput();
    QTest::keyClicks(field->input(), QStringLiteral("svc"));
    QCOMPARE(m_fixture->store->searchText(), QStringLiteral("svc"));

    // From the list as from the field.
    QTest::keyClick(field->input(), Qt::Key_Down);
    QVERIFY(root->findChild<ServiceListView *>()->hasFocus());
    // With a search typed, the first Escape only empties it, in the store and in the field, even
    // though the list has the focus. The popover must stay open until the second one, which finds
    // no search to clear.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(m_fixture->store->searchText(), QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(popover.isVisible());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!popover.isVisible());
}

// A hidden button gets no leave event, and one shown under a resting pointer no enter event.
void Tst_rootview::barButtonsTakeTheirHoverFromThePointerOnShow()
{
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    auto *refresh = m_root->findChild<HeaderIconButton *>(QStringLiteral("refreshButton"));
    auto *quit = m_root->findChild<FooterButton *>(QStringLiteral("quitButton"));
    QVERIFY(refresh && quit);

    // Shown again with the pointer on one button, on the other, then on neither.
    for (QWidget *under : {static_cast<QWidget *>(refresh), static_cast<QWidget *>(quit),
                           static_cast<QWidget *>(m_root.get())}) {
        m_root->hide();
        // A button's place is worked out while the view is hidden, from the geometry it had when
        // last shown. The far point lies off the view, so neither button is under it.
        const QPoint at =
            under == m_root.get() ? QPoint(3000, 3000) : under->mapToGlobal(under->rect().center());
        // Moved while the view is hidden, so the buttons can't learn of it from a leave or an
        // enter event and have to ask for the pointer's position when they are shown.
        QCursor::setPos(at);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        QCOMPARE(refresh->isHovering(), under == refresh);
        QCOMPARE(quit->isHovering(), under == quit);
    }
    // Leaves the pointer off the view, so that later tests don't start with a button or a row
    // hovered.
    QCursor::setPos(QPoint(3000, 3000));
}

void Tst_rootview::accessibleRows()
{
    // The first service gets its own name, pid and port, so the spoken names must come from the
    // service's data. Port 5173 also moves it behind svc-1 in the order by port.
    QList<Service> found = services(3);
    found[0].displayName = QStringLiteral("My Vite Shop");
    found[0].pid = 4242;
    found[0].port = 5173;
    m_fixture->setServices(found);
    // Health is set by port. Port 3002 gets none, which is the third case: its row has to say that
    // the status is unknown.
    m_fixture->setHealth(5173, Health::healthy(200, 12));
    m_fixture->setHealth(3001, Health::unreachable());
    QVERIFY(m_fixture->scan());
    m_fixture->store->togglePin(found[2]);
    QVERIFY(show(Presentation::popover));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 3);

    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list());
    QVERIFY(rows);
    QCOMPARE(rows->role(), QAccessible::List);
    QCOMPARE(rows->text(QAccessible::Name), QStringLiteral("Services"));
    QStringList names;
    for (int i = 0; i < rows->childCount(); ++i) {
        QAccessibleInterface *row = rows->child(i);
        QVERIFY(row);
        // Children that are not rows are passed over, so the names are those of the list items
        // only.
        if (row->role() != QAccessible::ListItem)
            continue;
        names << row->text(QAccessible::Name);
    }
    // In the list's order: pinned first, then by port.
    QCOMPARE(names,
             (QStringList{
                 QStringLiteral("svc-2, Vite, localhost 3002, pid 12, Status unknown, Pinned"),
                 QStringLiteral("svc-1, Vite, localhost 3001, pid 11, Offline"),
                 QStringLiteral("My Vite Shop, Vite, localhost 5173, pid 4242, Online, 12 ms"),
             }));
    QCOMPARE(list()->model()->index(2, 0).data(Qt::AccessibleDescriptionRole).toString(),
             QStringLiteral("Folder /srv/svc-0, up 2m, CPU 1%, memory 64 MB"));

    // Each row holds its buttons, which a tool can press.
    QAccessibleInterface *pinned = rows->child(0);
    QStringList buttons;
    for (int i = 0; i < pinned->childCount(); ++i) {
        QAccessibleInterface *button = pinned->child(i);
        buttons << QStringLiteral("%1 %2").arg(button->text(QAccessible::Name)).arg(button->role());
        // The tree has to agree with itself: a button lies within its row, names that row as its
        // parent, and is found again under the index it was read from.
        QVERIFY(pinned->rect().contains(button->rect()));
        QCOMPARE(button->parent(), pinned);
        QCOMPARE(pinned->indexOfChild(button), i);
    }
    QCOMPARE(buttons,
             (QStringList{QStringLiteral("Open %1").arg(QAccessible::Button),
                          QStringLiteral("Copy URL %1").arg(QAccessible::Button),
                          QStringLiteral("Stop %1").arg(QAccessible::Button),
                          QStringLiteral("More Actions %1").arg(QAccessible::ButtonMenu)}));
    // By the order checked above, child 1 is Copy URL and child 3 the menu button. The pinned row
    // is svc-2, hence port 3002.
    pinned->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(m_desktop.requests, QStringList{QStringLiteral("clipboard http://localhost:3002")});
    pinned->child(3)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QVERIFY(list()->openMenu());
    list()->openMenu()->close();
    QCOMPARE(rows->indexOfChild(pinned), 0);
    // The lookup by position in the other direction: the middle of the row's rectangle has to lead
    // back to the same row.
    QCOMPARE(rows->childAt(pinned->rect().center().x(), pinned->rect().center().y()), pinned);

    // The keyboard's row is the one assistive tools see as focused and selected.
    QTest::keyClick(m_root.get(), Qt::Key_Down);
    QAccessibleInterface *first = rows->child(0);
    QVERIFY(first->state().focused);
    QVERIFY(first->state().selected);
    QVERIFY(!rows->child(1)->state().selected);

    // A row that leaves takes its place with it.
    QAccessibleInterface *offline = rows->child(1);
    // The row's interface was fetched before the removal, as a screen reader may hold one. After
    // sync() it must report itself invalid, and the row behind it moves up to index 1.
    m_fixture->store->removeService(found[1]);
    list()->serviceModel()->sync();
    QVERIFY(!offline->isValid());
    QCOMPARE(rows->childCount(), 2);
    QCOMPARE(rows->child(1)->text(QAccessible::Name),
             QStringLiteral("My Vite Shop, Vite, localhost 5173, pid 4242, Online, 12 ms"));
}

void Tst_rootview::accessibleControls_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");

    QTest::newRow("detach") << "detachButton"
                            << "Open in window" << int(QAccessible::Button);
    QTest::newRow("refresh") << "refreshButton"
                             << "Refresh" << int(QAccessible::Button);
    QTest::newRow("settings") << "settingsButton"
                              << "Settings" << int(QAccessible::Button);
    QTest::newRow("quit") << "quitButton"
                          << "Quit" << int(QAccessible::Button);
    QTest::newRow("clear") << "searchClear"
                           << "Clear" << int(QAccessible::Button);
    QTest::newRow("search") << "searchInput"
                            << "Search" << int(QAccessible::EditableText);
    // Only port 3000 is given a healthy answer in the test, so one of the two services counts as
    // running.
    QTest::newRow("count") << "countBadge"
                           << "1 of 2 running" << int(QAccessible::StaticText);
}

void Tst_rootview::accessibleControls()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(int, role);
    m_fixture->setServices(services(2));
    m_fixture->setHealth(3000, Health::healthy(200, 3));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QWidget *widget = m_root->findChild<QWidget *>(object);
    QVERIFY(widget);
    // The role is compared as a number because the data column is an int; the name is what an
    // assistive tool would read out for the control.
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(control);
    QCOMPARE(control->text(QAccessible::Name), name);
    QCOMPARE(int(control->role()), role);
}

void Tst_rootview::colours()
{
    const Service web = services(1).first();
    m_fixture->setServices({web});
    m_fixture->setHealth(web.port, Health::healthy(200, 7));
    QVERIFY(m_fixture->scan());
    QVERIFY(show(Presentation::popover));
    QTRY_COMPARE(list()->serviceModel()->rowCount(), 1);
    const QImage image = m_root->grab().toImage();
    // Turns a point in a widget into one in the picture of the whole view. Picture and view share
    // their coordinates only at a device pixel ratio of 1.
    const auto at = [&](QWidget *widget, const QPoint &pos) {
        return image.pixelColor(widget->mapTo(m_root.get(), pos));
    };

    // The canvas, under the list below its one row.
    QCOMPARE(at(list()->viewport(), QPoint(list()->width() / 2, list()->height() - 4)).name(),
             Theme::canvas().name());
    // The header bar, between the title and the badge, and its bottom line.
    QWidget *header = child("header");
    QWidget *badge = child("countBadge");
    QCOMPARE(at(header, QPoint(badge->x() - 4, 10)).name(), Theme::elevated().name());
    // The line is painted over the bar, so its colour is a mix of the two and may be off by
    // rounding; the plain fills around it are compared exactly.
    QVERIFY(near(at(header, QPoint(badge->x() - 4, header->height() - 1)),
                 over(Theme::border(), Theme::elevated())));
    // The footer bar.
    QWidget *footer = child("footer");
    QCOMPARE(at(footer, QPoint(footer->width() / 2, footer->height() - 4)).name(),
             Theme::elevated().name());
    // The badge's online dot, and the row's.
    QCOMPARE(at(badge, QPoint(12, badge->height() / 2)).name(), Theme::online().name());
    const QRect card = list()->controlRect(web.id(), Control::body);
    // Counts pixels of exactly the online colour near the card's right edge, as the dot's place
    // there is not fixed by the test. Smoothed edge pixels don't match, so a few full ones are
    // enough.
    int online = 0;
    for (int y = card.top(); y <= card.bottom(); ++y) {
        for (int x = card.right() - 140; x <= card.right(); ++x)
            online += at(list()->viewport(), QPoint(x, y)) == Theme::online();
    }
    QVERIFY2(online >= 4, qPrintable(QString::number(online)));

    // The tick runs while the view is shown.
    auto *tick = m_root->findChild<QTimer *>(QStringLiteral("tickTimer"));
    // The timer must stop with the view hidden, so that a closed popover does no periodic work.
    QVERIFY(tick->isActive());
    QCOMPARE(tick->interval(), 5000);
    m_root->hide();
    QVERIFY(!tick->isActive());
}

QTEST_MAIN(Tst_rootview)
#include "tst_rootview.moc"
