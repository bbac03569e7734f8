#include "AtspiReader.h"
#include "ListeningFixture.h"
#include "SessionProcess.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The application as a screen reader and a keyboard-only user meet it: a real X server and
// tray, the app on a real accessibility bus, read over AT-SPI by the same library screen
// readers use, and driven with real key presses. What it checks: the Tab chain of both
// surfaces, the popover as a window of the application, menus opening on their first entry,
// rows that take the focus and hold their buttons in both lists, and the events a server's
// coming and going sends.

// The bound of every wait: the accessibility bus, the X server and the app share a machine
// that may be loaded, and a wait ends as soon as what it waits for is there.
constexpr int patienceMs = 60000;

class Tst_e2e_a11y : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void popoverIsAWindowOfTheApplication();
    void tabChain_data();
    void tabChain();
    void menuOpensOnItsFirstEntry();
    void enteringTheListFocusesARow();
    void rowButtonsInBothLists();
    void changesAreHeard_data();
    void changesAreHeard();

private:
    void key(const QString &keys);
    // The innermost focused object, as "role name"; empty while there is none.
    QString focusedObject();
    // Waits for an event of `type` whose source is "role name" `source`.
    bool waitForEvent(const QString &type, const QString &source);
    bool openPopover();
    bool closePopover();
    bool openWindow();
    // The popover's or the window's frame while it shows; empty otherwise.
    QJsonObject surface(bool popover);
    // Presses the popover's refresh button as a screen reader does.
    bool refresh();

    QTemporaryDir m_home;
    std::unique_ptr<XSession> m_session;
    std::unique_ptr<QProcess> m_app;
    QByteArray m_appOutput;
    AtspiReader m_reader;
    std::optional<XSession::Window> m_icon;
    std::vector<std::unique_ptr<ListeningFixture>> m_servers;
};

void Tst_e2e_a11y::initTestCase()
{
    const QStringList missing = XSession::missingTools() + XSession::missingAccessibilityTools();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing.join(u' ') + " missing (scripts/install-deps installs them)"));
    QVERIFY(m_home.isValid());
    // No refresh of its own while keys are pressed: the refresh button would give its place
    // to the spinner under the keyboard's feet. Each opening still scans once.
    QDir().mkpath(m_home.filePath(QStringLiteral(".config/Quillmar")));
    QFile settings(m_home.filePath(QStringLiteral(".config/Quillmar/Quillmar.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nautoRefresh=false\n");
    settings.close();

    m_session = std::make_unique<XSession>(m_home.path());
    QVERIFY2(m_session->start(), "Xvfb or trayer did not start");
    QVERIFY2(m_session->startAccessibility(), "the accessibility bus did not start");

    for (int i = 0; i < 2; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = m_home.filePath(QStringLiteral("a11y-web-%1").arg(i));
        options.http = true;
        QDir().mkpath(options.workingDirectory);
        m_servers.push_back(ListeningFixture::start(options));
        QVERIFY(m_servers.back());
    }

    QProcessEnvironment env = m_session->environment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app = std::make_unique<QProcess>();
    m_app->setProcessEnvironment(env);
    m_app->setChildProcessModifier(SessionProcess::dieWithParent);
    m_app->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_app.get(), &QProcess::readyRead, this, [this] {
        const QByteArray output = m_app->readAll();
        m_appOutput += output;
        fputs(output.constData(), stderr);
    });
    m_app->start(QStringLiteral(QUILLMAR_APP));
    QVERIFY(m_app->waitForStarted());

    QVERIFY2(m_reader.start(m_session->environment()), "the AT-SPI bridge did not start");
    // Bounds for hangs: on a loaded machine the app and its bus may take a while.
    QTRY_VERIFY_WITH_TIMEOUT(m_reader.hasApplication(), 60000);
    m_icon = m_session->waitForWindow(
        "quillmar", [](const QRect &g) { return g.width() <= 64; }, 30000);
    QVERIFY2(m_icon, "no tray icon");
}

void Tst_e2e_a11y::cleanupTestCase()
{
    if (m_app && m_app->state() != QProcess::NotRunning) {
        m_app->terminate();
        if (!m_app->waitForFinished(10000)) {
            m_app->kill();
            m_app->waitForFinished();
        }
    }
    // The tree stays valid however rows come and go.
    QVERIFY2(!m_appOutput.contains("Accessible invalid"), m_appOutput.right(2000).constData());
    m_servers.clear();
    m_session.reset();
}

void Tst_e2e_a11y::key(const QString &keys)
{
    m_session->run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

QString Tst_e2e_a11y::focusedObject()
{
    // A field that hands its focus to its input counts as focused too; the input is the
    // innermost.
    QJsonObject innermost;
    const QJsonArray focused = m_reader.focused();
    for (const QJsonValue &value : focused) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("path")).toArray().size() >=
            innermost.value(QStringLiteral("path")).toArray().size())
            innermost = object;
    }
    if (innermost.isEmpty())
        return {};
    return innermost.value(QStringLiteral("role")).toString() + u' ' +
           innermost.value(QStringLiteral("name")).toString();
}

bool Tst_e2e_a11y::waitForEvent(const QString &type, const QString &source)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < patienceMs) {
        const QJsonArray events = m_reader.events();
        for (const QJsonValue &value : events) {
            const QJsonObject event = value.toObject();
            const QJsonObject from = event.value(QStringLiteral("source")).toObject();
            if (event.value(QStringLiteral("type")).toString() == type &&
                from.value(QStringLiteral("role")).toString() + u' ' +
                        from.value(QStringLiteral("name")).toString() ==
                    source)
                return true;
        }
        QTest::qWait(200);
    }
    return false;
}

QJsonObject Tst_e2e_a11y::surface(bool popover)
{
    // Both are frames named "Quillmar"; only the popover has the detach button.
    const QJsonArray windows = m_reader.tree().value(QStringLiteral("children")).toArray();
    for (const QJsonValue &value : windows) {
        const QJsonObject window = value.toObject();
        const bool detaches = !AtspiReader::find(window, [](const QJsonObject &o) {
                                   return o.value(QStringLiteral("name")).toString() ==
                                          QLatin1String("Open in window");
                               }).isEmpty();
        if (window.value(QStringLiteral("role")).toString() == QLatin1String("frame") &&
            window.value(QStringLiteral("name")).toString() == QLatin1String("Quillmar") &&
            AtspiReader::hasState(window, QStringLiteral("showing")) && detaches == popover)
            return window;
    }
    return {};
}

bool Tst_e2e_a11y::openPopover()
{
    const auto isPopover = [](const QRect &g) { return g.width() == 384; };
    // A click just after the popover closed is taken for the click that closed it: clicked
    // again until it opens.
    QElapsedTimer waited;
    waited.start();
    while (!m_session->waitForWindow("quillmar", isPopover, 0)) {
        if (waited.elapsed() > 30000)
            return false;
        m_session->click(m_icon->geometry.center());
        if (m_session->waitForWindow("quillmar", isPopover, 3000))
            break;
    }
    return true;
}

bool Tst_e2e_a11y::closePopover()
{
    const auto isPopover = [](const QRect &g) { return g.width() == 384; };
    if (!m_session->waitForWindow("quillmar", isPopover, 0))
        return true;
    key(QStringLiteral("Escape"));
    QElapsedTimer waited;
    waited.start();
    while (m_session->waitForWindow("quillmar", isPopover, 0)) {
        if (waited.elapsed() > 10000)
            return false;
        QTest::qWait(100);
    }
    // Past the moment in which a click on the icon is taken for the one that closed it.
    QTest::qWait(500);
    return true;
}

bool Tst_e2e_a11y::openWindow()
{
    const auto isWindow = [](const QRect &g) { return g.width() == 480; };
    if (m_session->waitForWindow("quillmar", isWindow, 0))
        return true;
    // Through the popover's detach button, as a screen reader presses it.
    if (!openPopover())
        return false;
    QJsonObject detach;
    QElapsedTimer waited;
    waited.start();
    while (detach.isEmpty() && waited.elapsed() < patienceMs) {
        detach = AtspiReader::find(surface(true), [](const QJsonObject &o) {
            return o.value(QStringLiteral("name")).toString() == QLatin1String("Open in window");
        });
        if (detach.isEmpty())
            QTest::qWait(200);
    }
    if (detach.isEmpty() ||
        !m_reader.perform(detach.value(QStringLiteral("path")).toArray(), QStringLiteral("Press")))
        return false;
    return m_session->waitForWindow("quillmar", isWindow, patienceMs).has_value();
}

void Tst_e2e_a11y::popoverIsAWindowOfTheApplication()
{
    QVERIFY(closePopover());
    for (int opening = 1; opening <= 2; ++opening) {
        m_reader.events();
        QVERIFY(openPopover());
        // A window of the application named "Quillmar", active while it is open.
        QTRY_VERIFY_WITH_TIMEOUT(!surface(true).isEmpty(), patienceMs);
        QVERIFY(AtspiReader::hasState(surface(true), QStringLiteral("active")));
        // It reports its activation and where the focus went, the second time as the first.
        bool activated = false;
        bool focused = false;
        QElapsedTimer waited;
        waited.start();
        while (!(activated && focused) && waited.elapsed() < patienceMs) {
            const QJsonArray events = m_reader.events();
            for (const QJsonValue &value : events) {
                const QJsonObject event = value.toObject();
                const QString type = event.value(QStringLiteral("type")).toString();
                const QJsonObject source = event.value(QStringLiteral("source")).toObject();
                if (type == QLatin1String("window:activate") &&
                    source.value(QStringLiteral("name")).toString() == QLatin1String("Quillmar"))
                    activated = true;
                if ((type == QLatin1String("object:state-changed:focused") &&
                     event.value(QStringLiteral("detail1")).toInt() == 1) ||
                    type == QLatin1String("focus:"))
                    focused = true;
            }
            QTest::qWait(200);
        }
        QVERIFY2(activated,
                 qPrintable(QStringLiteral("opening %1: no window:activate").arg(opening)));
        QVERIFY2(focused, qPrintable(QStringLiteral("opening %1: no focus event").arg(opening)));
        QVERIFY(closePopover());
        QTRY_VERIFY_WITH_TIMEOUT(surface(true).isEmpty(), patienceMs);
    }
}

void Tst_e2e_a11y::tabChain_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("stops");

    const QString search = QStringLiteral("text Search");
    const QString clear = QStringLiteral("push button Clear");
    // Any row: which comes first depends on the ports the servers got.
    const QString list = QStringLiteral("list item");
    const QString settings = QStringLiteral("push button Settings");
    const QString detach = QStringLiteral("push button Open in window");
    const QString refresh = QStringLiteral("push button Refresh");
    const QString quit = QStringLiteral("push button Quit");
    const QStringList popover{search, list, settings, detach, refresh, quit, search};
    QStringList backwards = popover;
    std::reverse(backwards.begin(), backwards.end());
    QTest::newRow("popover, Tab") << "popover"
                                  << ""
                                  << "Tab" << popover;
    QTest::newRow("popover, Shift+Tab") << "popover"
                                        << ""
                                        << "shift+Tab" << backwards;
    QTest::newRow("popover, searching, Tab")
        << "popover"
        << "a11y"
        << "Tab" << QStringList{search, clear, list, settings, detach, refresh, quit, search};
    QTest::newRow("window, Tab") << "window"
                                 << ""
                                 << "Tab"
                                 << QStringList{search, list, settings, refresh, quit, search};
    QTest::newRow("window, Shift+Tab")
        << "window"
        << ""
        << "shift+Tab" << QStringList{search, quit, refresh, settings, list, search};
}

void Tst_e2e_a11y::tabChain()
{
    QFETCH(QString, surface);
    QFETCH(QString, search);
    QFETCH(QString, key);
    QFETCH(QStringList, stops);

    QVERIFY(surface == QLatin1String("popover") ? openPopover() : openWindow());
    // From the search field, found by its shortcut; whatever it held before is cleared.
    QTRY_COMPARE_WITH_TIMEOUT(this->surface(surface == QLatin1String("popover")).isEmpty(), false,
                              patienceMs);
    this->key(QStringLiteral("ctrl+k"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), stops.first(), patienceMs);
    this->key(QStringLiteral("ctrl+a"));
    this->key(QStringLiteral("BackSpace"));
    if (!search.isEmpty())
        m_session->run(QStringLiteral("xdotool"), {QStringLiteral("type"), search});
    // The first scan done, so that the list is there and the refresh button is not a spinner.
    QTRY_VERIFY_WITH_TIMEOUT(!AtspiReader::find(m_reader.tree(),
                                                [](const QJsonObject &o) {
                                                    return o.value(QStringLiteral("role")) ==
                                                           QLatin1String("list item");
                                                })
                                  .isEmpty(),
                             30000);
    const auto isAt = [this](const QString &stop) {
        const QString focused = focusedObject();
        return focused == stop || (stop == QLatin1String("list item") &&
                                   focused.startsWith(QLatin1String("list item ")));
    };
    for (qsizetype i = 1; i < stops.size(); ++i) {
        this->key(key);
        QTRY_VERIFY2_WITH_TIMEOUT(isAt(stops[i]),
                                  qPrintable(u'#' + QString::number(i) + u' ' + stops[i] +
                                             QStringLiteral(", focused: ") + focusedObject()),
                                  patienceMs);
    }
    if (!search.isEmpty()) {
        this->key(QStringLiteral("ctrl+a"));
        this->key(QStringLiteral("BackSpace"));
    }
    if (surface == QLatin1String("popover"))
        QVERIFY(closePopover());
}

void Tst_e2e_a11y::menuOpensOnItsFirstEntry()
{
    QVERIFY(openPopover());
    key(QStringLiteral("ctrl+k"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), QStringLiteral("text Search"), patienceMs);
    // Search, list, then settings; Space opens its menu there.
    key(QStringLiteral("Tab"));
    key(QStringLiteral("Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), QStringLiteral("push button Settings"), patienceMs);
    m_reader.events();
    key(QStringLiteral("space"));
    // A screen reader follows a menu by its focus events.
    QVERIFY(waitForEvent(QStringLiteral("focus:"), QStringLiteral("menu item Sort by")));
    // Down moves on to the next entry; Escape closes the menu and gives the focus back.
    key(QStringLiteral("Down"));
    // A toggle, and off, as the settings at start have it.
    QVERIFY(waitForEvent(QStringLiteral("focus:"), QStringLiteral("check box Auto-refresh")));
    QVERIFY(
        !AtspiReader::hasState(m_reader.focused().first().toObject(), QStringLiteral("checked")));
    // Right opens "Sort by" on its first choice, which is the one chosen.
    key(QStringLiteral("Up"));
    key(QStringLiteral("Right"));
    QVERIFY(waitForEvent(QStringLiteral("focus:"), QStringLiteral("radio button Port")));
    QVERIFY(
        AtspiReader::hasState(m_reader.focused().first().toObject(), QStringLiteral("checked")));
    key(QStringLiteral("Escape"));
    key(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), QStringLiteral("push button Settings"), patienceMs);
    QVERIFY(closePopover());
}

bool Tst_e2e_a11y::refresh()
{
    // While a scan runs the spinner stands in its place: until the button is back.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        const QJsonObject button = AtspiReader::find(surface(true), [](const QJsonObject &o) {
            return o.value(QStringLiteral("name")).toString() == QLatin1String("Refresh") &&
                   AtspiReader::hasState(o, QStringLiteral("showing"));
        });
        if (!button.isEmpty() && m_reader.perform(button.value(QStringLiteral("path")).toArray(),
                                                  QStringLiteral("Press")))
            return true;
        QTest::qWait(200);
    }
    return false;
}

void Tst_e2e_a11y::enteringTheListFocusesARow()
{
    QVERIFY(openPopover());
    key(QStringLiteral("ctrl+k"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), QStringLiteral("text Search"), patienceMs);
    // Tab lands on the first row, selected; Down on the second, and the first lets go.
    key(QStringLiteral("Tab"));
    QString first;
    QTRY_VERIFY_WITH_TIMEOUT((first = focusedObject()).startsWith(QLatin1String("list item ")),
                             patienceMs);
    const auto row = [this](const QString &name) {
        return AtspiReader::find(surface(true), [&](const QJsonObject &o) {
            return o.value(QStringLiteral("role")) == QLatin1String("list item") &&
                   QStringLiteral("list item ") + o.value(QStringLiteral("name")).toString() ==
                       name;
        });
    };
    QVERIFY(AtspiReader::hasState(row(first), QStringLiteral("selected")));
    key(QStringLiteral("Down"));
    QTRY_VERIFY_WITH_TIMEOUT(focusedObject().startsWith(QLatin1String("list item ")) &&
                                 focusedObject() != first,
                             patienceMs);
    const QString second = focusedObject();
    QVERIFY(AtspiReader::hasState(row(second), QStringLiteral("selected")));
    QVERIFY(!AtspiReader::hasState(row(first), QStringLiteral("selected")));

    // Right walks the row's buttons; Left walks back to the row.
    const QStringList buttons{
        QStringLiteral("push button Open"), QStringLiteral("push button Copy URL"),
        QStringLiteral("push button Stop"), QStringLiteral("push button More Actions")};
    for (const QString &button : buttons) {
        key(QStringLiteral("Right"));
        QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), button, patienceMs);
    }
    // Drawn, so showing, while the keyboard is on them; the other row's, not under the
    // pointer (which rests on the tray icon), are not.
    const QJsonObject shown = row(second);
    const QJsonObject hidden = row(first);
    for (const QJsonValue &button : shown.value(QStringLiteral("children")).toArray())
        QVERIFY(AtspiReader::hasState(button.toObject(), QStringLiteral("showing")));
    for (const QJsonValue &button : hidden.value(QStringLiteral("children")).toArray())
        QVERIFY(!AtspiReader::hasState(button.toObject(), QStringLiteral("showing")));
    for (int i = 0; i < buttons.size(); ++i)
        key(QStringLiteral("Left"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), second, patienceMs);

    // Shift+F10 opens the row's menu on its first entry.
    m_reader.events();
    key(QStringLiteral("shift+F10"));
    QVERIFY(waitForEvent(QStringLiteral("focus:"), QStringLiteral("menu item Open in Browser")));
    key(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(focusedObject(), second, patienceMs);
    QVERIFY(closePopover());
}

void Tst_e2e_a11y::rowButtonsInBothLists()
{
    QVERIFY(openWindow());
    QVERIFY(openPopover());
    const QJsonObject tree = m_reader.tree();
    const QJsonArray windows = tree.value(QStringLiteral("children")).toArray();
    int lists = 0;
    for (const QJsonValue &window : windows) {
        const QJsonObject list = AtspiReader::find(window.toObject(), [](const QJsonObject &o) {
            return o.value(QStringLiteral("role")) == QLatin1String("list") &&
                   AtspiReader::hasState(o, QStringLiteral("showing"));
        });
        if (list.isEmpty())
            continue;
        ++lists;
        const QJsonArray rows = list.value(QStringLiteral("children")).toArray();
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            const QString name = row.value(QStringLiteral("name")).toString();
            // Each row holds its buttons, each with its action and key.
            QStringList buttons;
            const QJsonArray children = row.value(QStringLiteral("children")).toArray();
            for (const QJsonValue &child : children) {
                const QJsonObject button = child.toObject();
                buttons << button.value(QStringLiteral("name")).toString();
                QVERIFY2(button.value(QStringLiteral("actions")).toArray().size() == 1,
                         qPrintable(name));
            }
            QCOMPARE(buttons,
                     (QStringList{QStringLiteral("Open"), QStringLiteral("Copy URL"),
                                  QStringLiteral("Stop"), QStringLiteral("More Actions")}));
            // The row's own actions, with the keys that do them on the selected row.
            QCOMPARE(row.value(QStringLiteral("actions")).toArray(),
                     QJsonDocument::fromJson(R"([["Open", "Return"], ["Copy URL", "Ctrl+C"],
                         ["Copy Port", "Ctrl+Shift+C"], ["Stop", "Del"],
                         ["Show Menu", "Shift+F10"]])")
                         .array());
        }
    }
    QCOMPARE(lists, 2);
    QVERIFY(closePopover());
}

void Tst_e2e_a11y::changesAreHeard_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("event");
    // Of the list for a row that comes or goes, of the row for one that changes.
    QTest::addColumn<QString>("source");
    // What the event's object or the object it names reads; empty: anything.
    QTest::addColumn<QString>("reads");

    QTest::newRow("a server stops") << "stop"
                                    << "object:children-changed:remove"
                                    << "list Services"
                                    << "";
    QTest::newRow("a server starts") << "start"
                                     << "object:children-changed:add"
                                     << "list Services"
                                     << "port";
    QTest::newRow("a server stops answering") << "freeze"
                                              << "object:property-change:accessible-name"
                                              << "list item"
                                              << "Offline";
}

void Tst_e2e_a11y::changesAreHeard()
{
    QFETCH(QString, change);
    QFETCH(QString, event);
    QFETCH(QString, source);
    QFETCH(QString, reads);

    QVERIFY(openPopover());
    QTRY_VERIFY_WITH_TIMEOUT(!surface(true).isEmpty(), patienceMs);
    qint64 port = 0;
    if (change == QLatin1String("stop")) {
        port = m_servers.front()->port();
        m_servers.front()->stop();
    } else if (change == QLatin1String("start")) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = m_home.filePath(QStringLiteral("a11y-web-new"));
        options.http = true;
        QDir().mkpath(options.workingDirectory);
        m_servers.push_back(ListeningFixture::start(options));
        QVERIFY(m_servers.back());
        port = m_servers.back()->port();
    } else {
        // Still listening, no longer answering.
        port = m_servers.back()->port();
        QCOMPARE(::kill(m_servers.back()->pid(), SIGSTOP), 0);
    }
    const QString portText = QStringLiteral("localhost ") + QString::number(port);
    if (reads == QLatin1String("port"))
        reads = portText;
    m_reader.events();
    QVERIFY(refresh());

    bool heard = false;
    QElapsedTimer waited;
    waited.start();
    // A bound for hangs: a probe that gets no answer waits out its deadline first.
    while (!heard && waited.elapsed() < 60000) {
        const QJsonArray events = m_reader.events();
        for (const QJsonValue &value : events) {
            const QJsonObject e = value.toObject();
            const QJsonObject from = e.value(QStringLiteral("source")).toObject();
            const QString fromText = from.value(QStringLiteral("role")).toString() + u' ' +
                                     from.value(QStringLiteral("name")).toString();
            const QJsonValue data = e.value(QStringLiteral("any_data"));
            const QString named = data.isObject()
                                      ? data.toObject().value(QStringLiteral("name")).toString()
                                      : data.toString();
            const bool ofIt = source == QLatin1String("list item")
                                  ? fromText.startsWith(source) && fromText.contains(portText) &&
                                        fromText.contains(reads)
                                  : fromText == source && named.contains(reads);
            if (e.value(QStringLiteral("type")).toString() == event && ofIt)
                heard = true;
        }
        if (!heard)
            QTest::qWait(300);
    }
    if (change == QLatin1String("freeze"))
        ::kill(m_servers.back()->pid(), SIGCONT);
    QVERIFY2(heard, qPrintable(event + QStringLiteral(" for ") + portText));
    QVERIFY(closePopover());
}

QTEST_GUILESS_MAIN(Tst_e2e_a11y)
#include "tst_e2e_a11y.moc"
