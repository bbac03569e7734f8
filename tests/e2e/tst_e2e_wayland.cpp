#include "App/PopoverFrame.h"
#include "ListeningFixture.h"
#include "OnlineDots.h"
#include "TestNetwork.h"
#include "WaylandSession.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

// The application on a Wayland desktop: headless sway with waybar's tray, the app on Qt's
// Wayland platform, clicked through a virtual pointer and driven over the StatusNotifierItem
// and dbusmenu interfaces as a tray drives it. Each step leaves a screenshot.
class Tst_e2e_wayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void trayPopoverMenuWindowQuit();

private:
    QByteArray dbus(const QStringList &arguments) const;
    QImage screenshot(const QString &step) const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<WaylandSession> m_session;
    QString m_artifacts;
};

void Tst_e2e_wayland::initTestCase()
{
    const QStringList missing = WaylandSession::missingTools();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing.join(u' ') + " missing (scripts/install-deps installs them)"));
    m_artifacts = QStringLiteral(QUILLMAR_E2E_ARTIFACTS) + QStringLiteral("/wayland");
    QDir(m_artifacts).removeRecursively();
    QDir().mkpath(m_artifacts);
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_session = std::make_unique<WaylandSession>(m_home->path());
    QVERIFY2(m_session->start(), qPrintable(m_session->error()));
    QVERIFY2(m_session->startPointer(QStringLiteral(QUILLMAR_WL_POINTER)),
             "no virtual pointer on sway");
}

QByteArray Tst_e2e_wayland::dbus(const QStringList &arguments) const
{
    return m_session->run(
        QStringLiteral("dbus-send"),
        QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + arguments);
}

QImage Tst_e2e_wayland::screenshot(const QString &step) const
{
    return m_session->screenshot(m_artifacts + u'/' + step + QStringLiteral(".png"));
}

void Tst_e2e_wayland::trayPopoverMenuWindowQuit()
{
    // Two servers in the session user's home, as that user, so the app can see their folders.
    std::vector<std::unique_ptr<ListeningFixture>> servers;
    for (int i = 0; i < 2; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = m_session->home() + QStringLiteral("/web-%1").arg(i);
        options.http = true;
        options.launcher = m_session->launcher();
        options.programFolder = m_session->home() + QStringLiteral("/bin");
        QDir().mkpath(options.workingDirectory);
        servers.push_back(ListeningFixture::start(options));
        QVERIFY(servers.back());
    }

    const QString appProgram = m_session->install(QStringLiteral(QUILLMAR_APP));
    QVERIFY(!appProgram.isEmpty());
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Under LeakSanitizer: full stacks, so that the toolkit's own leaks can be told apart.
    const QString suppressions = m_session->install(QStringLiteral(QUILLMAR_WAYLAND_LEAKS));
    wayland.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    wayland.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                       QStringLiteral(":fast_unwind_on_malloc=0"));
    auto app = m_session->launch(appProgram, {}, wayland);
    QVERIFY(app->waitForStarted());
    const QString item = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(app->processId());
    const QString appId = QStringLiteral("io.quillmar.Quillmar");

    // The item registers with waybar's watcher, and the bar shows its light mark.
    const QStringList registered = {QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("string:RegisteredStatusNotifierItems")};
    QTRY_VERIFY_WITH_TIMEOUT(dbus(registered).contains(item.toUtf8()), 20000);
    // The mark's light fill on the dark bar.
    const auto markPixels = [](const QImage &image) {
        QRect box;
        for (int y = 0; y < WaylandSession::barHeight && y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) > 200)
                    box |= QRect(x, y, 1, 1);
            }
        }
        return box;
    };
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT(!(icon = markPixels(screenshot(QStringLiteral("1-tray")))).isEmpty(),
                             15000);

    // A click on it: waybar sends Activate and the popover opens, listing both servers.
    // Clients cannot place their windows on Wayland: sway floats the popover where it likes.
    // Wayland compositors composite: the popover's card, 384 wide, has its shadow's margin.
    const PopoverFrame frame = PopoverFrame::forDesktop(true);
    const int popoverWidth = frame.windowSize(QSize(384, 1)).width();
    const auto isPopover = [&](const WaylandSession::Window &w) {
        return w.appId == appId && w.geometry.width() == popoverWidth;
    };
    QVERIFY(m_session->click(icon.center()));
    auto popover = m_session->waitForWindow(isPopover);
    QVERIFY2(popover, "no popover");
    QVERIFY(popover->floating);
    qInfo("icon at %d,%d; popover at %d,%d, %dx%d", icon.center().x(), icon.center().y(),
          popover->geometry.x(), popover->geometry.y(), popover->geometry.width(),
          popover->geometry.height());
    // The popover grows with its list: its rows are looked up anew on each try.
    const auto dots = [&] {
        const auto now = m_session->waitForWindow(isPopover, 0);
        return now ? onlineDots(screenshot(QStringLiteral("2-popover")),
                                now->geometry.marginsRemoved(frame.margins).adjusted(0, 52, 0, 0))
                   : -1;
    };
    if (::geteuid() == 0 || TestNetwork::isPrivate())
        QTRY_COMPARE_WITH_TIMEOUT(dots(), 2, 60000); // a bound for hangs, ample under load
    else
        QTRY_VERIFY_WITH_TIMEOUT(dots() >= 2, 60000);

    // A click in the shadow's margin, below the card, is a click outside: the popover closes.
    // The icon opens it again.
    popover = m_session->waitForWindow(isPopover, 0);
    QVERIFY(popover);
    const QRect card = popover->geometry.marginsRemoved(frame.margins);
    QVERIFY(m_session->click(
        QPoint(card.center().x(), card.bottom() + 1 + frame.margins.bottom() / 2)));
    QTRY_VERIFY2_WITH_TIMEOUT(!m_session->waitForWindow(isPopover, 0),
                              "a click in the margin left the popover open", 5000);
    QTest::qWait(500);
    QVERIFY(m_session->click(icon.center()));
    QVERIFY2(m_session->waitForWindow(isPopover), "the popover did not open again");

    // Detaching (the header's button left of the refresh control) opens the window, which
    // sway tiles, so its size is the tile's, never under the window's minimum.
    // The popover may still be settling its height after the list showed; the click waits
    // until its geometry holds still, so it lands on the button.
    const auto settled = [&]() -> std::optional<WaylandSession::Window> {
        const auto before = m_session->waitForWindow(isPopover, 0);
        QThread::msleep(300);
        const auto after = m_session->waitForWindow(isPopover, 0);
        if (before && after && before->geometry == after->geometry)
            return after;
        return std::nullopt;
    };
    QTRY_VERIFY_WITH_TIMEOUT((popover = settled()).has_value(), 20000);
    QVERIFY(m_session->click(popover->geometry.marginsRemoved(frame.margins).topRight() +
                             QPoint(-(14 + 28 + 8 + 14), 26)));
    const auto isWindow = [&](const WaylandSession::Window &w) {
        return w.appId == appId && !w.floating && w.geometry.width() >= 400 &&
               w.geometry.height() >= 440;
    };
    auto window = m_session->waitForWindow(isWindow);
    QVERIFY2(window, "no window after detaching");
    qInfo("window at %d,%d, %dx%d", window->geometry.x(), window->geometry.y(),
          window->geometry.width(), window->geometry.height());
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->waitForWindow(isPopover, 0), 5000);
    screenshot(QStringLiteral("3-window"));
    // Its own close button, top right of its strip.
    QVERIFY(m_session->click(window->geometry.topRight() + QPoint(-18, 14)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->waitForWindow(isWindow, 0), 5000);

    // A right click shows waybar's rendering of the exported menu.
    QVERIFY(m_session->click(icon.center(), 3));
    QTest::qWait(1000);
    screenshot(QStringLiteral("4-menu"));
    QVERIFY(m_session->click(QPoint(300, 500))); // away, which closes it

    // The exported menu, which waybar draws on a right click, holds "Open Quillmar" and
    // "Quit"; its entries do what they say.
    const QByteArray layout =
        dbus({QStringLiteral("--dest=") + item, QStringLiteral("/MenuBar"),
              QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
              QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
    QVERIFY2(layout.contains("\"Open Quillmar\"") && layout.contains("\"Quit\""),
             layout.constData());
    const auto clickEntry = [&](int id) {
        dbus({QStringLiteral("--dest=") + item, QStringLiteral("/MenuBar"),
              QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("int32:%1").arg(id),
              QStringLiteral("string:clicked"), QStringLiteral("variant:int32:0"),
              QStringLiteral("uint32:0")});
    };
    clickEntry(1);
    window = m_session->waitForWindow(isWindow);
    QVERIFY2(window, "\"Open Quillmar\" opened no window");
    screenshot(QStringLiteral("5-open-from-menu"));

    clickEntry(3);
    const bool ended = app->waitForFinished(15000);
    screenshot(QStringLiteral("6-quit"));
    QVERIFY2(ended, "\"Quit\" did not end the app");
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
}

QTEST_GUILESS_MAIN(Tst_e2e_wayland)
#include "tst_e2e_wayland.moc"
