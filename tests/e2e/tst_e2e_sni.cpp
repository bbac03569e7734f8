#include "App/PopoverFrame.h"
#include "ListeningFixture.h"
#include "OnlineDots.h"
#include "TestNetwork.h"
#include "XSession.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The application on an X11 panel that hosts StatusNotifierItems (xfce4-panel's status tray,
// on a session bus of its own): the item of our own, the popover where the click was, the
// menu the panel draws, and a panel that comes late or restarts. Screenshots of each step.
class Tst_e2e_sni : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void statusNotifierPanel();
    void trayHostThatComesLate();
    void popoverFrameFollowsTheCompositor();

private:
    QTemporaryDir m_home;
    QString m_artifacts;
    std::vector<std::unique_ptr<ListeningFixture>> m_servers;
};

void Tst_e2e_sni::initTestCase()
{
    const QStringList missing = XSession::missingTools();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing.join(u' ') + " missing (scripts/install-deps installs them)"));
    QVERIFY(m_home.isValid());
    m_artifacts = QStringLiteral(QUILLMAR_E2E_ARTIFACTS) + QStringLiteral("/xfce");
    QDir(m_artifacts).removeRecursively();
    QDir().mkpath(m_artifacts);
    for (int i = 0; i < 2; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = m_home.filePath(QStringLiteral("web-%1").arg(i));
        options.http = true;
        QDir().mkpath(options.workingDirectory);
        m_servers.push_back(ListeningFixture::start(options));
        QVERIFY(m_servers.back());
    }
}

// The bounding box of the dark pixels in `area` of a light panel: the tray icon's mark.
static QRect darkPixels(const QImage &image, const QRect &area)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

void Tst_e2e_sni::statusNotifierPanel()
{
    // xfce4-panel's status tray: our own StatusNotifierItem, the popover where the click was,
    // the menu the panel draws from the exported one, and Quit from that menu.
    XSession desktop(m_home.path());
    QVERIFY2(desktop.start(XSession::TrayHost::statusNotifier),
             "Xvfb, the session bus or xfce4-panel did not start");
    const auto shot = [&](const QString &step) {
        return desktop.screenshot(m_artifacts + QStringLiteral("/") + step +
                                  QStringLiteral(".png"));
    };
    const auto dbus = [&](const QStringList &arguments) {
        return desktop.run(
            QStringLiteral("dbus-send"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + arguments);
    };
    const auto isPopover = [](const QRect &g) { return g.width() == 384; };
    const auto isWindow = [](const QRect &g) { return g.width() == 480; };

    auto app = desktop.launch(QStringLiteral(QUILLMAR_APP));
    QVERIFY(app->waitForStarted());
    const QString item = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(app->processId());

    // The item registers with the panel's watcher, and the panel shows its icon.
    const QStringList registered = {QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("string:RegisteredStatusNotifierItems")};
    QTRY_VERIFY_WITH_TIMEOUT(dbus(registered).contains(item), 20000);
    const QRect strip(0, 3, 1280, XSession::panelHeight - 6);
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT(!(icon = darkPixels(desktop.screenshot(), strip)).isEmpty(), 15000);
    QVERIFY2(icon.width() <= 32 && icon.height() <= 32, "more than the icon in the panel");
    shot(QStringLiteral("1-tray"));

    // A click on it: the popover opens just under the point of the click, centred on it as
    // far as the screen allows, 4 px clear of its edges.
    const QPoint click = icon.center();
    desktop.click(click);
    auto popover = desktop.waitForWindow("quillmar", isPopover);
    QVERIFY2(popover, "no popover");
    const auto underPoint = [](const QRect &panel, const QPoint &at) {
        const int left = std::clamp(at.x() - panel.width() / 2, 4, 1280 - 4 - panel.width());
        return panel.top() > at.y() && panel.top() <= at.y() + 12 &&
               std::abs(panel.left() - left) <= 1;
    };
    QVERIFY2(underPoint(popover->geometry, click), "the popover is not where the click was");
    if (!TestNetwork::isPrivate()) {
        desktop.click(popover->geometry.topLeft() + QPoint(120, 82));
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                QStringLiteral("30"), QStringLiteral("~/web-")});
    }
    // The popover grows with its list: its rows are looked up anew on each try, since found
    // before the first scan it is too short to hold both.
    const auto dots = [&] {
        const auto now = desktop.waitForWindow("quillmar", isPopover, 0);
        return now ? onlineDots(shot(QStringLiteral("2-popover")),
                                now->geometry.adjusted(0, 52, 0, 0))
                   : -1;
    };
    // A bound for hangs, ample on a loaded machine (probes that miss, slow fades).
    QTRY_COMPARE_WITH_TIMEOUT(dots(), 2, 60000);
    // The panel's tooltip, which screen readers read as the icon's description: the title
    // over how many answer of how many there are.
    const auto property = [&](const QString &name) {
        return dbus({QStringLiteral("--dest=") + item, QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                     QStringLiteral("string:org.kde.StatusNotifierItem"),
                     QStringLiteral("string:") + name});
    };
    QVERIFY(property(QStringLiteral("Title")).contains(QLatin1String("\"Quillmar\"")));
    const QRegularExpression counted(
        TestNetwork::isPrivate()
            ? QStringLiteral("\"Quillmar\"\\s+string \"2 of 2 running\"")
            : QStringLiteral("\"Quillmar\"\\s+string \"\\d+ of \\d+ running\""));
    QTRY_VERIFY2_WITH_TIMEOUT(counted.match(property(QStringLiteral("ToolTip"))).hasMatch(),
                              qPrintable(property(QStringLiteral("ToolTip"))), 20000);

    // A click on the icon while the popover is open closes it, and it stays closed.
    desktop.click(click);
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.waitForWindow("quillmar", isPopover, 0), 5000);
    QTest::qWait(1000);
    QVERIFY2(!desktop.waitForWindow("quillmar", isPopover, 0), "the popover reopened");

    // The point the panel reports is what counts, not where the pointer rests: under it, or
    // above it low on the screen (a bottom panel).
    const auto activateAt = [&](const QPoint &at) {
        dbus({QStringLiteral("--dest=") + item, QStringLiteral("/StatusNotifierItem"),
              QStringLiteral("org.kde.StatusNotifierItem.Activate"),
              QStringLiteral("int32:%1").arg(at.x()), QStringLiteral("int32:%1").arg(at.y())});
        return desktop.waitForWindow("quillmar", isPopover);
    };
    const auto closePopover = [&] {
        // Escape closes it (the first one clears the search field when text was typed there).
        for (int i = 0; i < 3 && desktop.waitForWindow("quillmar", isPopover, 0); ++i) {
            desktop.run(QStringLiteral("xdotool"),
                        {QStringLiteral("key"), QStringLiteral("Escape")});
            QTest::qWait(500);
        }
        return !desktop.waitForWindow("quillmar", isPopover, 2000);
    };
    const QPoint low(40, 790);
    popover = activateAt(low);
    QVERIFY2(popover, "no popover on Activate");
    QVERIFY2(popover->geometry.bottom() < low.y() && popover->geometry.bottom() >= low.y() - 12 &&
                 popover->geometry.left() == 4,
             "the popover is not above the reported point");
    shot(QStringLiteral("3-activate-low"));
    QVERIFY(closePopover());
    const QPoint reported(900, 14);
    popover = activateAt(reported);
    QVERIFY2(popover, "no popover on Activate");
    QVERIFY2(underPoint(popover->geometry, reported), "the popover ignored the reported point");
    shot(QStringLiteral("3-activate-at"));

    // Detaching opens the window.
    desktop.click(popover->geometry.topRight() + QPoint(-(14 + 28 + 8 + 14), 26));
    auto window = desktop.waitForWindow("quillmar", isWindow);
    QVERIFY2(window, "no window after detaching");
    QCOMPARE(window->geometry.size(), QSize(480, 620));
    shot(QStringLiteral("4-window"));
    desktop.click(window->geometry.topRight() + QPoint(-18, 14));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.waitForWindow("quillmar", isWindow, 0), 5000);

    // The exported menu holds "Open Quillmar" and "Quit"; the panel draws it on a right click
    // and its entries work from the keyboard.
    const QString layout =
        dbus({QStringLiteral("--dest=") + item, QStringLiteral("/MenuBar"),
              QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
              QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
    QVERIFY2(layout.contains(QLatin1String("\"Open Quillmar\"")) &&
                 layout.contains(QLatin1String("\"Quit\"")),
             qPrintable(layout));
    const auto menuEntry = [&](int downs) {
        desktop.run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(click.x()),
                     QString::number(click.y()), QStringLiteral("click"), QStringLiteral("3")});
        QTest::qWait(1000); // the panel asks for the layout before it shows the menu
        for (int i = 0; i < downs; ++i)
            desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down")});
        shot(QStringLiteral("5-menu-%1").arg(downs));
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    };
    menuEntry(1);
    window = desktop.waitForWindow("quillmar", isWindow);
    QVERIFY2(window, "\"Open Quillmar\" did not open the window");
    // Without a window manager the window sits over the panel: out of the way first.
    desktop.click(window->geometry.topRight() + QPoint(-18, 14));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.waitForWindow("quillmar", isWindow, 0), 5000);
    menuEntry(2);
    const bool ended = app->waitForFinished(15000);
    shot(QStringLiteral("6-quit"));
    QVERIFY2(ended, "\"Quit\" did not end the app");
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
}

void Tst_e2e_sni::trayHostThatComesLate()
{
    // The panel starts after the app gave up waiting and opened its window: the icon joins
    // the panel and the window stays; closing it now leaves the app in the tray. When the
    // panel restarts, the icon registers with the new watcher.
    QTemporaryDir home;
    XSession desktop(home.path());
    QVERIFY(desktop.start(XSession::TrayHost::busOnly));
    const auto isWindow = [](const QRect &g) { return g.width() == 480; };
    const auto dbus = [&](const QStringList &arguments) {
        return desktop.run(
            QStringLiteral("dbus-send"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + arguments);
    };
    const QStringList registered = {QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("string:RegisteredStatusNotifierItems")};

    auto app = desktop.launch(QStringLiteral(QUILLMAR_APP));
    QVERIFY(app->waitForStarted());
    const QString item = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(app->processId());
    QVERIFY2(desktop.waitForWindow("quillmar", isWindow, 20000), "no window without a tray");

    QVERIFY2(desktop.startPanel(), "xfce4-panel did not start");
    QTRY_VERIFY_WITH_TIMEOUT(dbus(registered).contains(item), 20000);
    auto window = desktop.waitForWindow("quillmar", isWindow, 0);
    QVERIFY2(window, "the window closed when the tray came");
    // Without a window manager the panel covers the window's top: move it clear first.
    desktop.run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), window->id,
                                            QStringLiteral("200"), QStringLiteral("100")});
    window = desktop.waitForWindow("quillmar", [](const QRect &g) {
        return g.width() == 480 && g.topLeft() == QPoint(200, 100);
    });
    QVERIFY2(window, "the window did not move");
    desktop.screenshot(m_artifacts + QStringLiteral("/late-1-panel-came.png"));
    desktop.click(window->geometry.topRight() + QPoint(-18, 14));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.waitForWindow("quillmar", isWindow, 0), 5000);
    QTest::qWait(1000);
    QCOMPARE(app->state(), QProcess::Running);

    desktop.stopPanel();
    QTRY_VERIFY_WITH_TIMEOUT(!dbus(registered).contains(item), 20000);
    QVERIFY2(desktop.startPanel(), "xfce4-panel did not start again");
    QTRY_VERIFY_WITH_TIMEOUT(dbus(registered).contains(item), 20000);
    desktop.screenshot(m_artifacts + QStringLiteral("/late-2-panel-restarted.png"));

    // "Quit" through the exported menu, as a panel sends it.
    dbus({QStringLiteral("--dest=") + item, QStringLiteral("/MenuBar"),
          QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("int32:3"),
          QStringLiteral("string:clicked"), QStringLiteral("variant:int32:0"),
          QStringLiteral("uint32:0")});
    QVERIFY(app->waitForFinished(15000));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
}

void Tst_e2e_sni::popoverFrameFollowsTheCompositor()
{
    // Opened without a compositor, the popover is a square card with its border and no more;
    // with one, the card has rounded corners and a shadow in a margin that takes no clicks;
    // once the compositor is gone, square again. Each time it is looked at on the screen.
    QTemporaryDir home;
    XSession desktop(home.path());
    desktop.setWhiteBackground();
    QVERIFY2(desktop.start(XSession::TrayHost::statusNotifier),
             "Xvfb, the session bus or xfce4-panel did not start");
    auto app = desktop.launch(QStringLiteral(QUILLMAR_APP));
    QVERIFY(app->waitForStarted());
    const QRect strip(0, 3, 1280, XSession::panelHeight - 6);
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT(!(icon = darkPixels(desktop.screenshot(), strip)).isEmpty(), 30000);

    const PopoverFrame square = PopoverFrame::forDesktop(false);
    const PopoverFrame rounded = PopoverFrame::forDesktop(true);
    // Opens the popover and waits until it holds still (it grows with its list, and its rows
    // fade in): its card on the screen, and the screen.
    const auto open = [&](const PopoverFrame &frame, const QString &step, QRect &card,
                          QImage &shot) {
        const auto fits = [&](const QRect &g) {
            return g.width() == frame.windowSize(QSize(384, 1)).width();
        };
        desktop.click(icon.center());
        if (!desktop.waitForWindow("quillmar", fits))
            return false;
        // Still: the same geometry and the same pixels twice in a row (a bound for hangs).
        QElapsedTimer waited;
        waited.start();
        std::optional<XSession::Window> before;
        QImage previous;
        while (waited.elapsed() < 30000) {
            const auto now = desktop.waitForWindow("quillmar", fits, 0);
            const QImage current = desktop.screenshot();
            if (now && before && now->geometry == before->geometry) {
                const QRect area = now->geometry.intersected(current.rect());
                const QImage seen = current.copy(area);
                if (seen == previous.copy(area) && qGray(seen.pixel(seen.rect().center())) < 40) {
                    card = now->geometry.marginsRemoved(frame.margins);
                    shot = current;
                    shot.save(m_artifacts + QStringLiteral("/frame-") + step +
                              QStringLiteral(".png"));
                    return true;
                }
            }
            before = now;
            previous = current;
            QTest::qWait(400);
        }
        return false;
    };
    const auto gray = [](const QImage &shot, const QPoint &at) { return qGray(shot.pixel(at)); };
    const auto near = [](int value, int expected) { return std::abs(value - expected) <= 4; };
    // The palette's border (white at 9 %) over the header's black and over the canvas.
    const int borderOnBlack = qRound(0.09 * 255);
    const int borderOnCanvas = qRound(10 + 0.09 * (255 - 10));
    const auto closeWithEscape = [&](const PopoverFrame &frame) {
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        const auto fits = [&](const QRect &g) {
            return g.width() == frame.windowSize(QSize(384, 1)).width();
        };
        const bool closed =
            QTest::qWaitFor([&] { return !desktop.waitForWindow("quillmar", fits, 0); }, 5000);
        QTest::qWait(500); // past the moment in which a click on the icon would not reopen it
        return closed;
    };
    // A square card: its border on its edge, the background right beside it.
    const auto checkSquare = [&](const QRect &card, const QImage &shot) {
        const QPoint bottomLeft = card.bottomLeft();
        QVERIFY2(near(gray(shot, bottomLeft), borderOnBlack), "no border in the corner");
        QVERIFY2(near(gray(shot, QPoint(card.left(), card.center().y())), borderOnCanvas),
                 "no border on the edge");
        QVERIFY(near(gray(shot, QPoint(card.left() + 1, card.center().y())), 10));
        QCOMPARE(gray(shot, bottomLeft + QPoint(-1, 0)), 255);
        QCOMPARE(gray(shot, bottomLeft + QPoint(0, 1)), 255);
    };

    QRect card;
    QImage shot;
    QVERIFY2(open(square, QStringLiteral("1-square"), card, shot), "no square popover");
    QCOMPARE(card.width(), 384);
    checkSquare(card, shot);
    QVERIFY(closeWithEscape(square));

    QVERIFY2(desktop.startCompositor(), "xcompmgr did not start compositing");
    QVERIFY2(open(rounded, QStringLiteral("2-rounded"), card, shot),
             "no popover with a shadow's margin");
    QCOMPARE(card.width(), 384);
    // The card keeps 4 px from the screen's edges, whatever the margin does.
    QVERIFY(card.left() >= 4 && card.right() <= 1280 - 1 - 4);
    // Each corner is cut away: the corner pixel shows what is beneath, the content starts
    // where the rounding ends.
    const int inset = rounded.radius;
    for (const auto &[corner, inward] : {std::pair(card.topLeft(), QPoint(inset, inset)),
                                         std::pair(card.topRight(), QPoint(-inset, inset)),
                                         std::pair(card.bottomLeft(), QPoint(inset, -inset)),
                                         std::pair(card.bottomRight(), QPoint(-inset, -inset))}) {
        QVERIFY2(
            gray(shot, corner) > 60,
            qPrintable(QStringLiteral("a square corner at %1,%2").arg(corner.x()).arg(corner.y())));
        QVERIFY(gray(shot, corner + inward) < 12);
    }
    // The border along the edge, and the card exactly 384 wide on the screen: on a row
    // through the middle, dark from its left edge to its right, the shadow's grey beside it.
    const int middle = card.center().y();
    QVERIFY2(near(gray(shot, QPoint(card.left(), middle)), borderOnCanvas), "no border");
    QVERIFY(near(gray(shot, QPoint(card.left() + 1, middle)), 10));
    QVERIFY(near(gray(shot, QPoint(card.right(), middle)), borderOnCanvas));
    QVERIFY(gray(shot, QPoint(card.left() - 1, middle)) > 50);
    QVERIFY(gray(shot, QPoint(card.right() + 1, middle)) > 50);
    // A soft shadow: darkest beside the card and fading out within the margin, where the
    // compositor's own grey background is untouched.
    const QPoint below(card.center().x(), card.bottom() + 2);
    const int background = gray(shot, QPoint(card.center().x(), card.bottom() + 60));
    QCOMPARE(background, XSession::compositorGray);
    QVERIFY2(gray(shot, below) < background - 15, "no shadow below the card");
    QVERIFY(gray(shot, below) < gray(shot, below + QPoint(0, 10)));
    QVERIFY2(gray(shot, QPoint(card.center().x(), card.bottom() + 1 + rounded.margins.bottom())) >=
                 background - 2,
             "the shadow reaches beyond the margin");
    QVERIFY2(gray(shot, QPoint(card.left() - 3, middle)) < background - 10,
             "no shadow beside the card");

    // A click in the shadow's margin closes the popover, as a click outside does.
    desktop.click(card.bottomLeft() + QPoint(card.width() / 2, 1 + rounded.margins.bottom() / 2));
    QTRY_VERIFY2_WITH_TIMEOUT(
        !desktop.waitForWindow(
            "quillmar",
            [&](const QRect &g) { return g.width() == rounded.windowSize(QSize(384, 1)).width(); },
            0),
        "a click in the margin left the popover open", 5000);
    QTest::qWait(500);

    // Without the compositor, the next opening is square again, with no black margin.
    QVERIFY2(desktop.stopCompositor(), "the server did not draw the screen again");
    QVERIFY2(open(square, QStringLiteral("3-square-again"), card, shot),
             "no square popover after the compositor stopped");
    checkSquare(card, shot);
    QVERIFY(closeWithEscape(square));

    app->terminate();
    QVERIFY(app->waitForFinished(15000));
}

QTEST_GUILESS_MAIN(Tst_e2e_sni)
#include "tst_e2e_sni.moc"
