#include "ListeningFixture.h"
#include "OnlineDots.h"
#include "TestNetwork.h"
#include "Views/Theme.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The application as a user meets it: a real X server, a real tray host, the app started
// against real listening servers and driven with the pointer. Each step leaves a
// screenshot in the artifacts folder.
class Tst_e2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void trayPopoverWindowSecondLaunchQuit();
    void withoutATrayTheWindowIsTheApp();

private:
    QImage screenshot(const QString &step);

    QTemporaryDir m_home;
    QString m_artifacts;
    std::unique_ptr<XSession> m_session;
    std::unique_ptr<QProcess> m_app;
    std::vector<std::unique_ptr<ListeningFixture>> m_servers;
};

void Tst_e2e::initTestCase()
{
    const QStringList missing = XSession::missingTools();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing.join(u' ') + " missing (scripts/install-deps installs them)"));
    QVERIFY(m_home.isValid());
    m_artifacts = QStringLiteral(QUILLMAR_E2E_ARTIFACTS);
    // Only our own pictures: the other end-to-end tests keep theirs in subfolders, and may
    // be running beside us.
    QDir().mkpath(m_artifacts);
    const QDir artifacts(m_artifacts);
    for (const QString &old : artifacts.entryList({QStringLiteral("*.png")}, QDir::Files))
        QFile::remove(artifacts.filePath(old));

    m_session = std::make_unique<XSession>(m_home.path());
    QVERIFY2(m_session->start(), "Xvfb or trayer did not start");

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
    // And one that never answers, so that a probe is always out, also when the app quits.
    ListeningFixture::Options silent;
    silent.command = QStringLiteral("python3");
    silent.addresses = {QStringLiteral("127.0.0.1:0")};
    m_servers.push_back(ListeningFixture::start(silent));
    QVERIFY(m_servers.back());
}

void Tst_e2e::cleanupTestCase()
{
    if (m_app && m_app->state() != QProcess::NotRunning) {
        m_app->kill();
        m_app->waitForFinished();
    }
    m_servers.clear();
    m_session.reset();
}

QImage Tst_e2e::screenshot(const QString &step)
{
    return m_session->screenshot(m_artifacts + u'/' + step + QStringLiteral(".png"));
}

void Tst_e2e::trayPopoverWindowSecondLaunchQuit()
{
    const QString app = QStringLiteral(QUILLMAR_APP);
    const auto isIcon = [](const QRect &g) { return g.width() <= 64; };
    const auto isPopover = [](const QRect &g) { return g.width() == 384; };
    const auto isWindow = [](const QRect &g) { return g.width() == 480; };

    m_app = m_session->launch(app);
    QVERIFY(m_app->waitForStarted());

    // The icon appears in the tray.
    const auto icon = m_session->waitForWindow("quillmar", isIcon);
    QVERIFY2(icon, "no tray icon");
    screenshot("1-tray");

    // A click opens the popover under the icon, listing both servers as online.
    m_session->click(icon->geometry.center());
    const auto popover = m_session->waitForWindow("quillmar", isPopover);
    QVERIFY2(popover, "no popover");
    QVERIFY(popover->geometry.top() >= icon->geometry.bottom());
    if (!TestNetwork::isPrivate()) {
        // The machine's other listeners are listed too: narrow the list to our two servers by
        // their folders, typed into the search field.
        m_session->click(popover->geometry.topLeft() + QPoint(120, 82));
        m_session->run(QStringLiteral("xdotool"),
                       {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                        QStringLiteral("~/web-")});
    }
    // Below the header (whose badge has a dot of its own): one dot per row. The popover grows
    // with its list, so it is looked up anew on each try: found before the first scan it is
    // too short to hold both rows.
    const auto dots = [&] {
        const auto now = m_session->waitForWindow("quillmar", isPopover, 0);
        return now ? onlineDots(screenshot("2-popover"), now->geometry.adjusted(0, 52, 0, 0)) : -1;
    };
    // A bound for hangs: on a loaded machine the first probes may miss and the rows fade in
    // slowly, and only a still row's dot has exactly the online colour.
    QTRY_COMPARE_WITH_TIMEOUT(dots(), 2, 60000);

    // A click on the icon while the popover is open closes it, and it stays closed; the next
    // click opens it again.
    m_session->click(icon->geometry.center());
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->waitForWindow("quillmar", isPopover, 0), 5000);
    QTest::qWait(500);
    QVERIFY(!m_session->waitForWindow("quillmar", isPopover, 0));
    m_session->click(icon->geometry.center());
    QVERIFY2(m_session->waitForWindow("quillmar", isPopover), "the popover did not reopen");

    // Detaching (the header's button left of the refresh control) opens the window and
    // closes the popover.
    m_session->click(popover->geometry.topRight() + QPoint(-(14 + 28 + 8 + 14), 26));
    const auto window = m_session->waitForWindow("quillmar", isWindow);
    QVERIFY2(window, "no window after detaching");
    QCOMPARE(window->geometry.size(), QSize(480, 620));
    QVERIFY(!m_session->waitForWindow("quillmar", isPopover, 2000));
    screenshot("3-window");
    // No window manager places it here: it centred itself on the screen (the panel may take
    // a strip of its height), and it tells window managers its icon and class.
    QCOMPARE(window->geometry.center().x(), QRect(0, 0, 1280, 800).center().x());
    QVERIFY2(qAbs(window->geometry.center().y() - QRect(0, 0, 1280, 800).center().y()) <= 48,
             qPrintable(QStringLiteral("window at y %1").arg(window->geometry.y())));
    // The class ties it to the desktop entry for taskbars; the icon comes at the sizes they
    // draw.
    // Asked again, the window looked up anew each time, until xprop answers in full: on a
    // loaded machine it once found the window id of a moment before gone.
    QString properties;
    QString windowId = window->id;
    const auto read = [&] {
        const auto now = m_session->waitForWindow("quillmar", isWindow, 0);
        if (!now)
            return false;
        windowId = now->id;
        properties = m_session->run(QStringLiteral("xprop"),
                                    {QStringLiteral("-id"), windowId, QStringLiteral("WM_CLASS"),
                                     QStringLiteral("_NET_WM_ICON")});
        return properties.contains(QLatin1String("_NET_WM_ICON("));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(read(), qPrintable(properties.left(300)), 30000);
    QVERIFY2(properties.contains(QLatin1String("WM_CLASS(STRING) = \"quillmar\", \"Quillmar\"")),
             qPrintable(properties.left(300)));
    QFile entry(QStringLiteral(QUILLMAR_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY2(entry.readAll().contains("\nStartupWMClass=Quillmar\n"),
             "the desktop entry does not name the window's class");
    for (const int side : {16, 22, 24, 32, 48, 64, 128})
        QVERIFY2(properties.contains(QStringLiteral("Icon (%1 x %1):").arg(side)),
                 qPrintable(QStringLiteral("no %1 px icon in _NET_WM_ICON").arg(side)));

    // Moved, then closed: it opens again where it was closed.
    const QPoint moved(96, 140);
    m_session->run(QStringLiteral("xdotool"),
                   {QStringLiteral("windowmove"), windowId, QString::number(moved.x()),
                    QString::number(moved.y())});
    const auto isMoved = [&](const QRect &g) { return isWindow(g) && g.topLeft() == moved; };
    QVERIFY2(m_session->waitForWindow("quillmar", isMoved), "the window did not move");

    // Closing the window (its close button, top right of the strip) leaves the app in the
    // tray; a second launch brings the window back and exits; the first keeps running.
    m_session->click(QRect(moved, window->geometry.size()).topRight() + QPoint(-18, 14));
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->waitForWindow("quillmar", isWindow, 0), 5000);
    QVERIFY(m_session->waitForWindow("quillmar", isIcon, 2000));
    QCOMPARE(m_app->state(), QProcess::Running);

    auto second = m_session->launch(app);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const auto back = m_session->waitForWindow("quillmar", isWindow);
    QVERIFY2(back, "the second launch did not bring the window back");
    QCOMPARE(back->geometry.topLeft(), moved);
    QCOMPARE(m_app->state(), QProcess::Running);
    screenshot("4-second-launch");

    // "Quit" in the footer ends the app cleanly.
    m_session->click(back->geometry.bottomRight() + QPoint(-40, -22));
    QVERIFY(m_app->waitForFinished(10000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    screenshot("5-quit");
}

void Tst_e2e::withoutATrayTheWindowIsTheApp()
{
    // A desktop with no tray at all: after its wait for a late tray host, the app opens its
    // window, and closing that window ends it.
    QTemporaryDir home;
    XSession bare(home.path());
    QVERIFY(bare.start(XSession::TrayHost::none));
    auto app = bare.launch(QStringLiteral(QUILLMAR_APP));
    QVERIFY(app->waitForStarted());
    const auto window = bare.waitForWindow(
        "quillmar", [](const QRect &g) { return g.width() == 480; }, 20000);
    QVERIFY2(window, "no window without a tray");
    bare.screenshot(m_artifacts + QStringLiteral("/6-no-tray.png"));
    bare.click(window->geometry.topRight() + QPoint(-18, 14));
    QVERIFY(app->waitForFinished(10000));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
}

QTEST_GUILESS_MAIN(Tst_e2e)
#include "tst_e2e.moc"
