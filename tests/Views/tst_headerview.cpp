/*
 * Checks the header bar: its count badge, the optional detach button, the swap between refresh
 * button and spinner, the settings menu and the launch-at-login entry. For each test row, init
 * makes a fresh fixture and resets the fake autostart; the test prepares both, calls show() to
 * build the header on them, and then acts through the widgets or the store and compares the two.
 * Tests that look at a scan in progress call hold() before starting it and release() to let it
 * end. barButtonsShowPressed needs no header and puts single buttons on a plain bar.
 */
#include "ChromeFixture.h"
#include "Views/FooterButton.h"
#include "Views/HeaderIconButton.h"
#include "Views/HeaderView.h"
#include "Views/ProgressSpinner.h"
#include "Views/Theme.h"

#include <QLabel>
#include <QMenu>

using Status = Autostart::Status;
// Makes the type known to the meta-type system, through which the Status columns of
// launchAtLogin_data are stored and fetched.
Q_DECLARE_METATYPE(Status)

namespace {

// Separators become "---", so one list comparison covers the texts, their order and the grouping.
QStringList entries(const QMenu *menu)
{
    QStringList texts;
    // Const, so that the range loop does not detach the list.
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// Gives the first action whose text matches exactly, or null when none does. It looks at one level
// only: an entry of a submenu is found by passing that submenu.
QAction *entry(const QMenu *menu, const QString &text)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class Tst_headerview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void barButtonsShowPressed_data();
    void barButtonsShowPressed();
    void init();
    void cleanup();
    void badge_data();
    void badge();
    void detachOnlyWhenGiven_data();
    void detachOnlyWhenGiven();
    void spinnerTakesTheRefreshButtonsPlace();
    void refreshControlsStartAScan();
    void refreshKeepsTheKeyboardThroughAScan();
    void settingsMenu();
    void launchAtLogin_data();
    void launchAtLogin();

private:
    // Replaces the current header with a new one. m_header owns it and the returned pointer is
    // only borrowed, valid until cleanup or the next show(). An empty onDetach stands for a header
    // without a detach button.
    HeaderView *show(std::function<void()> onDetach = {});
    QImage shot() const { return m_header->grab().toImage(); }

    // Declared ahead of m_header, so that destruction in reverse order also takes the header down
    // before the store it was built on.
    std::unique_ptr<ChromeFixture> m_fixture;
    FakeAutostart m_autostart;
    std::unique_ptr<HeaderView> m_header;
};

void Tst_headerview::init()
{
    m_fixture = std::make_unique<ChromeFixture>();
    // Assigned in place, which clears the status and the recorded calls left by the row before.
    m_autostart = FakeAutostart();
}

void Tst_headerview::cleanup()
{
    // The header goes first, as it was built on the fixture's store.
    m_header.reset();
    m_fixture.reset();
}

HeaderView *Tst_headerview::show(std::function<void()> onDetach)
{
    m_header = std::make_unique<HeaderView>(*m_fixture->store, m_autostart, std::move(onDetach));
    m_header->resize(384, HeaderView::barHeight);
    m_header->show();
    return m_header.get();
}

void Tst_headerview::badge_data()
{
    QTest::addColumn<int>("services");
    QTest::addColumn<QList<qint64>>("answering"); // ports that answer, with status 200
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("dot");

    using Ports = QList<qint64>;
    QTest::newRow("nothing found") << 0 << Ports{} << ""
                                   << "0/0" << Theme::textFaint();
    QTest::newRow("none answers") << 3 << Ports{} << ""
                                  << "0/3" << Theme::textFaint();
    QTest::newRow("two of five answer") << 5 << Ports{3001, 3003} << ""
                                        << "2/5" << Theme::online();
    // "svc-4" is the name of just one of the five services, yet the badge is still expected to
    // read 2/5 and not a count of the matches.
    QTest::newRow("the search hides none from the count") << 5 << Ports{3001, 3003} << "svc-4"
                                                          << "2/5" << Theme::online();
}

void Tst_headerview::badge()
{
    QFETCH(int, services);
    QFETCH(QList<qint64>, answering);
    QFETCH(QString, search);
    QFETCH(QString, text);
    QFETCH(QColor, dot);

    QList<Service> found;
    // Service i gets port 3000 + i: five services take 3000 to 3004, so 3001 and 3003 belong to
    // svc-1 and svc-3.
    for (int i = 0; i < services; ++i)
        found << ChromeFixture::service(100 + i, 3000 + i, QStringLiteral("svc-%1").arg(i));
    m_fixture->setServices(found);
    for (qint64 port : answering)
        m_fixture->setHealth(port, Health::healthy(200, 3));
    // A failing server still answers.
    if (!answering.isEmpty())
        m_fixture->setHealth(answering.first(), Health::healthy(500, 3));
    // The remaining ports get an explicit failure. With five services these are 3000, 3002 and
    // 3004, which count in the total but not among those that answer.
    for (int i = 0; i < services; ++i) {
        if (!answering.contains(3000 + i))
            m_fixture->setHealth(3000 + i, Health::unreachable());
    }
    show();
    QVERIFY(m_fixture->scan());
    // Set after the scan, so the badge is read with the filter already in force.
    m_fixture->store->setSearchText(search);

    auto *badge = m_header->findChild<QLabel *>(QStringLiteral("countBadge"));
    QVERIFY(badge);
    QCOMPARE(badge->text(), text);
    const QImage image = shot();
    // A point 12 pixels in from the badge's left edge, halfway down, where the dot is expected.
    // geometry() is relative to the badge's parent while the image covers the header, so the two
    // agree as long as the badge sits directly in the header.
    const QPoint centre = badge->geometry().topLeft() + QPoint(9 + 3, badge->height() / 2);
    // name() gives #rrggbb, so alpha plays no part in the comparison.
    QCOMPARE(image.pixelColor(centre).name(), dot.name());
}

void Tst_headerview::detachOnlyWhenGiven_data()
{
    QTest::addColumn<bool>("given");
    QTest::newRow("popover: given") << true;
    QTest::newRow("window: none") << false;
}

void Tst_headerview::detachOnlyWhenGiven()
{
    QFETCH(bool, given);
    int detached = 0;
    // Both branches are spelled out as std::function because a lambda and an empty function share
    // no type the conditional could pick.
    show(given ? std::function<void()>([&] { ++detached; }) : std::function<void()>());
    auto *detach = m_header->findChild<HeaderIconButton *>(QStringLiteral("detachButton"));
    // Without a callback the button must not exist at all; a hidden one would fail here.
    QCOMPARE(detach != nullptr, given);
    if (!given)
        return;
    QCOMPARE(detach->symbol(), QStringLiteral("macwindow"));
    QCOMPARE(detach->toolTip(), QStringLiteral("Open in window"));
    // Between the settings menu and the refresh control.
    auto *settings = m_header->findChild<QWidget *>(QStringLiteral("settingsButton"));
    auto *refresh = m_header->findChild<QWidget *>(QStringLiteral("refreshControl"));
    QVERIFY(settings->geometry().right() < detach->geometry().left());
    QVERIFY(detach->geometry().right() < refresh->geometry().left());
    QTest::mouseClick(detach, Qt::LeftButton);
    QCOMPARE(detached, 1);
}

void Tst_headerview::spinnerTakesTheRefreshButtonsPlace()
{
    show();
    auto *button = m_header->findChild<HeaderIconButton *>(QStringLiteral("refreshButton"));
    auto *spinner = m_header->findChild<ProgressSpinner *>(QStringLiteral("refreshSpinner"));
    auto *badge = m_header->findChild<QWidget *>(QStringLiteral("countBadge"));
    QVERIFY(button && spinner && badge);
    QVERIFY(button->isVisible());
    QVERIFY(!spinner->isVisible());
    // Mapped into header coordinates, so that button and spinner can be compared whatever their
    // direct parents are.
    const QRect place(button->mapTo(m_header.get(), QPoint(0, 0)), button->size());
    QCOMPARE(place.size(), QSize(28, 28));
    const QRect badgeAt = badge->geometry();

    // Held before the refresh starts; otherwise the scan could end before the checks on its
    // running state.
    m_fixture->hold();
    m_fixture->store->refresh();
    // Checked without waiting: refresh() has to mark the store as scanning before it returns. The
    // end of the scan comes through the event loop, hence the QTRY below.
    QVERIFY(m_fixture->store->isScanning());
    QVERIFY(!button->isVisible());
    QVERIFY(spinner->isVisible());
    QVERIFY(spinner->isSpinning());
    QCOMPARE(QRect(spinner->mapTo(m_header.get(), QPoint(0, 0)), spinner->size()), place);
    // A spinner of another size than the button would push the badge aside.
    QCOMPARE(badge->geometry(), badgeAt);

    m_fixture->release();
    QTRY_VERIFY(!m_fixture->store->isScanning());
    QVERIFY(button->isVisible());
    QVERIFY(!spinner->isVisible());
    QVERIFY(!spinner->isSpinning());
}

void Tst_headerview::refreshKeepsTheKeyboardThroughAScan()
{
    show();
    // hasFocus() is true only in the active window, so the focus checks mean nothing before this.
    QVERIFY(QTest::qWaitForWindowActive(m_header.get()));
    auto *button = m_header->findChild<HeaderIconButton *>(QStringLiteral("refreshButton"));
    auto *spinner = m_header->findChild<ProgressSpinner *>(QStringLiteral("refreshSpinner"));
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());

    // Pressed from the keyboard, the button gives its place and its focus to the spinner,
    // not to the next control, and takes both back when the scan is done.
    m_fixture->hold();
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(m_fixture->store->isScanning());
    QVERIFY(spinner->hasFocus());
    m_fixture->release();
    QTRY_VERIFY(!m_fixture->store->isScanning());
    QVERIFY(button->hasFocus());
    // One key press makes one scan; handing the focus over and back must not start another.
    QCOMPARE(m_fixture->scans(), 1);
    // Enter presses it as well.
    QTest::keyClick(button, Qt::Key_Return);
    QTRY_COMPARE(m_fixture->scans(), 2);
}

void Tst_headerview::refreshControlsStartAScan()
{
    show();
    auto *button = m_header->findChild<HeaderIconButton *>(QStringLiteral("refreshButton"));
    QCOMPARE(button->toolTip(), QStringLiteral("Refresh"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(m_fixture->scans(), 1);
    // Lets the store come to rest, so that the menu entry starts a scan of its own and does not
    // overlap the first.
    QTRY_VERIFY(!m_fixture->store->isScanning());

    entry(m_header->settingsMenu(), QStringLiteral("Refresh Now"))->trigger();
    QTRY_COMPARE(m_fixture->scans(), 2);
}

void Tst_headerview::settingsMenu()
{
    // Set before the header exists, so the check for "Name" below shows that the menu takes its
    // first mark from the store.
    m_fixture->store->setSortOrder(SortOrder::name);
    show();
    auto *button = m_header->findChild<QWidget *>(QStringLiteral("settingsButton"));
    QCOMPARE(button->toolTip(), QStringLiteral("Settings"));
    QMenu *menu = m_header->settingsMenu();
    QCOMPARE(entries(menu),
             (QStringList{"Sort by", "Auto-refresh", "Launch at Login", "---", "Refresh Now"}));

    QMenu *sort = entry(menu, QStringLiteral("Sort by"))->menu();
    QVERIFY(sort);
    QCOMPARE(entries(sort), (QStringList{"Port", "Name", "Status", "Uptime"}));
    // Collects the marked entries into a list, so that no mark, or two at once, fails the
    // comparison as well as a wrong one. It reads the actions afresh at each call.
    const auto checked = [&] {
        QStringList marked;
        for (const QAction *action : sort->actions()) {
            if (action->isChecked())
                marked << action->text();
        }
        return marked;
    };
    QCOMPARE(checked(), QStringList{"Name"});
    entry(sort, QStringLiteral("Uptime"))->trigger();
    QCOMPARE(m_fixture->store->sortOrder(), SortOrder::uptime);
    QCOMPARE(checked(), QStringList{"Uptime"});
    // A change made elsewhere (the other presentation's header) shows here too.
    m_fixture->store->setSortOrder(SortOrder::port);
    QCOMPARE(checked(), QStringList{"Port"});

    QAction *autoRefresh = entry(menu, QStringLiteral("Auto-refresh"));
    QVERIFY(autoRefresh->isCheckable());
    QVERIFY(!autoRefresh->isChecked());
    autoRefresh->trigger();
    QVERIFY(m_fixture->store->autoRefresh());
    QVERIFY(m_fixture->store->isAutoRefreshRunning());
    // The opposite direction: the store changes and the entry has to follow.
    m_fixture->store->setAutoRefresh(false);
    QVERIFY(!autoRefresh->isChecked());
}

// "before" is the status the header starts from, the two "after" columns are what the fake reports
// once the matching call was made, and "shown" is the check mark expected in the end. Only enabled
// counts as on.
void Tst_headerview::launchAtLogin_data()
{
    QTest::addColumn<Status>("before");
    QTest::addColumn<Status>("afterRegister");
    QTest::addColumn<Status>("afterUnregister");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("shown");

    QTest::newRow("turned on") << Status::notRegistered << Status::enabled << Status::notRegistered
                               << "register" << true;
    // Triggering a checkable action flips its mark before any handler runs, so after a refusal the
    // header has to take the mark back.
    QTest::newRow("the platform refuses: springs back to off")
        << Status::notRegistered << Status::notRegistered << Status::notRegistered << "register"
        << false;
    QTest::newRow("held for approval shows off")
        << Status::notRegistered << Status::requiresApproval << Status::notRegistered << "register"
        << false;
    QTest::newRow("turned off") << Status::enabled << Status::enabled << Status::notRegistered
                                << "unregister" << false;
    QTest::newRow("unregistering fails: stays on")
        << Status::enabled << Status::enabled << Status::enabled << "unregister" << true;
}

void Tst_headerview::launchAtLogin()
{
    QFETCH(Status, before);
    QFETCH(Status, afterRegister);
    QFETCH(Status, afterUnregister);
    QFETCH(QString, calls);
    QFETCH(bool, shown);
    // Set before show(), as the mark is compared right after the header is built.
    m_autostart.current = before;
    m_autostart.afterRegister = afterRegister;
    m_autostart.afterUnregister = afterUnregister;
    show();
    QAction *toggle = entry(m_header->settingsMenu(), QStringLiteral("Launch at Login"));
    QVERIFY(toggle->isCheckable());
    QCOMPARE(toggle->isChecked(), before == Status::enabled);
    // Building the header may read the status but must not register or unregister.
    QVERIFY(m_autostart.calls.isEmpty());

    toggle->trigger();
    // The calls are joined into one string, so a second call, as in "register unregister", fails
    // too.
    QCOMPARE(m_autostart.calls.join(u' '), calls);
    QCOMPARE(toggle->isChecked(), shown);
    QCOMPARE(m_header->launchAtLogin(), shown);
}

void Tst_headerview::barButtonsShowPressed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("header icon button") << "header";
    QTest::newRow("footer button") << "footer";
}

// Held down, a bar button's fill is its hover fill at twice the opacity.
void Tst_headerview::barButtonsShowPressed()
{
    QFETCH(QString, kind);
    QWidget bar;
    bar.setAutoFillBackground(true);
    QPalette colours = bar.palette();
    // The button fills are translucent, so the colour read back depends on what lies beneath. This
    // gives them a known ground, the same one the expected colours are blended with.
    colours.setColor(QPalette::Window, Theme::elevated());
    bar.setPalette(colours);
    QAbstractButton *button =
        kind == "header" ? static_cast<QAbstractButton *>(new HeaderIconButton(
                               QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), &bar))
                         : new FooterButton(QStringLiteral("power"), QStringLiteral("Quit"), &bar);
    // A button without a valid size hint keeps the size it has.
    button->resize(button->sizeHint().isValid() ? button->sizeHint() : button->size());
    bar.resize(button->size() + QSize(20, 20));
    button->move(10, 10);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const QPoint face(3, button->height() / 2); // inside the fill, clear of the glyph
    // Grabs the button anew at each call, so it reads the state of that moment.
    const auto fill = [&] { return button->grab().toImage().pixelColor(face); };

    QTest::mouseMove(button, button->rect().center());
    const QColor hovered = fill();
    QColor doubled = Theme::cardHover();
    // Works only while the hover opacity is at most 0.5, since alpha cannot exceed 1.
    doubled.setAlphaF(2 * doubled.alphaF());
    // Blends a translucent colour over an opaque one, channel by channel: white at alpha 0.1 over
    // black gives 0.1, about 26 of 255.
    const auto over = [](const QColor &top, const QColor &bottom) {
        const float a = top.alphaF();
        return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                                top.greenF() * a + bottom.greenF() * (1 - a),
                                top.blueF() * a + bottom.blueF() * (1 - a));
    };
    // Allows one step of 255 per channel, because painting rounds to whole steps while `over`
    // computes in floating point.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 &&
               qAbs(a.blue() - b.blue()) <= 1;
    };
    QVERIFY2(near(hovered, over(Theme::cardHover(), Theme::elevated())),
             qPrintable(hovered.name()));
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QVERIFY2(near(fill(), over(doubled, Theme::elevated())), qPrintable(fill().name()));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // The pointer is still over the button after the release, so the fill returns to the hover
    // colour and not to the resting one.
    QVERIFY(near(fill(), hovered));
}

QTEST_MAIN(Tst_headerview)
#include "tst_headerview.moc"
