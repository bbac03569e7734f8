/*
 * Checks the menu of a service row: which entries it has, what they ask for, and how the stop
 * entries look and read. Most of the tests prepare a service, show it in the view and open the
 * menu through openMenu(); the label test builds a RowMenu directly. Triggered entries are
 * followed through the requests the view sends out, which a log records as a name and a service
 * id. A service has to be complete before it is shown, since the menu's entries depend on its
 * folder, launcher, container, addresses and pin.
 */
#include "ListViewFixture.h"

class Tst_rowmenu : public QObject, private ListViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init() { start(); }
    void cleanup() { finish(); }
    void rowMenu_data();
    void rowMenu();
    void menuCommands();
    void stopEntryIsDestructive_data();
    void stopEntryIsDestructive();
    void stopWithNamesTheLauncher_data();
    void stopWithNamesTheLauncher();
};

// The expected menu is one string, with entries joined by | and a lone - for a separator, so a
// single comparison covers texts, order and grouping. The %1 takes the pin entry, which reads
// differently once the service is pinned.
void Tst_rowmenu::rowMenu_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("launcher");
    QTest::addColumn<bool>("container");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("entries");

    // The copies together, then the pin, the folder's entries, and the stops last.
    const QString withoutFolder =
        "Open in Browser|Copy URL|Copy Port|Copy Command Line|-|%1|-|Stop Server";
    const QString withFolder =
        "Open in Browser|Copy URL|Copy Port|Copy Command Line|-|%1|-|"
        "Reveal in File Manager|Open in Editor|Open in Terminal|-|Stop Server";
    // Both addresses reach only this machine, so no network URL is offered. The last row swaps ::1
    // for ::, which listens on every interface, and gains that entry.
    const QStringList loopback{"127.0.0.1", "::1"};
    QTest::newRow("no folder, context menu") << false << false << false << false << loopback
                                             << "context" << withoutFolder.arg("Pin to Top");
    QTest::newRow("no folder, pinned, more button")
        << false << true << false << false << loopback << "more" << withoutFolder.arg("Unpin");
    QTest::newRow("folder, context menu")
        << true << false << false << false << loopback << "context" << withFolder.arg("Pin to Top");
    QTest::newRow("folder, pinned, more button")
        << true << true << false << false << loopback << "more" << withFolder.arg("Unpin");
    // The launcher's stop comes after the plain one. The + binds tighter than <<, so the two
    // strings are joined before they are streamed into the column.
    QTest::newRow("restarted by a launcher")
        << true << false << true << false << loopback << "context"
        << withFolder.arg("Pin to Top") + "|Stop with npm run dev";
    // No process of ours behind it: nothing that would act on one.
    QTest::newRow("a container's port")
        << true << false << true << true << loopback << "context"
        << QString(withFolder).remove("Copy Command Line|").arg("Pin to Top");
    QTest::newRow("reachable from the network: its address after the URL")
        << false << false << false << false << QStringList{"127.0.0.1", "::"} << "more"
        << QStringLiteral("Open in Browser|Copy URL|Copy Network URL|Copy Port|"
                          "Copy Command Line|-|Pin to Top|-|Stop Server");
}

void Tst_rowmenu::rowMenu()
{
    QFETCH(bool, folder);
    QFETCH(bool, pinned);
    QFETCH(bool, launcher);
    QFETCH(bool, container);
    QFETCH(QStringList, addresses);
    QFETCH(QString, opener);
    QFETCH(QString, entries);

    Service service = m_web;
    // The container row has its launcher flag set too, so a launcher is filled in below. Its menu
    // must still offer neither the command line nor the stop with the launcher.
    if (container) {
        service.pid = 0;
        service.container = ContainerRef{QString(64, u'a'), QStringLiteral("shop-web-1"),
                                         QStringLiteral("/run/docker.sock")};
    }
    service.addresses = addresses;
    if (!folder)
        service.folderPath.reset();
    if (launcher) {
        service.launcher = ProcessRef{service.pid - 1, QStringLiteral("npm"), quint64(5)};
        service.launcherCommand = QStringLiteral("npm run dev");
    }
    // Pinned before the row is shown, so the menu finds the service already pinned and offers
    // Unpin.
    if (pinned)
        m_fixture->store->togglePin(service);
    show({service});

    // The log is attached before the menu opens; otherwise a request sent by the opening itself
    // would go unnoticed.
    Requests requests(m_view.get());
    RowMenu *menu = openMenu(service, opener);
    QVERIFY(menu);
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts.join(u'|'), entries);
    QVERIFY(requests.log.isEmpty()); // opening the menu does nothing else
}

void Tst_rowmenu::menuCommands()
{
    Service web = m_web;
    // A launcher without a command line is enough for the menu to have its stopWithLauncher entry,
    // which the last pair needs.
    web.launcher = ProcessRef{web.pid - 1, QStringLiteral("nodemon"), quint64(5)};
    show({web});
    Requests requests(m_view.get());
    const QString id = web.id();
    const QList<std::pair<RowMenu::Command, QString>> commands{
        {RowMenu::Command::openInBrowser, "open"},
        {RowMenu::Command::copyUrl, "copyUrl"},
        {RowMenu::Command::copyPort, "copyPort"},
        {RowMenu::Command::togglePin, "togglePin"},
        {RowMenu::Command::reveal, "reveal"},
        {RowMenu::Command::openInEditor, "editor"},
        {RowMenu::Command::openInTerminal, "terminal"},
        {RowMenu::Command::stop, "stop"},
        {RowMenu::Command::copyCommandLine, "commandLine"},
        {RowMenu::Command::stopWithLauncher, "stopAll"},
    };
    // A fresh menu is opened for each command, and both pointers are checked before use because
    // QVERIFY leaves the function on failure.
    for (const auto &[command, name] : commands) {
        RowMenu *menu = openMenu(web, "context");
        QVERIFY(menu);
        QAction *entry = menu->action(command);
        QVERIFY(entry);
        // Cleared after opening, so the list compared below holds only what the trigger caused:
        // exactly one request, such as "copyPort " followed by the id.
        requests.log.clear();
        entry->trigger();
        QCOMPARE(requests.log, QStringList{name + u' ' + id});
        // trigger() runs the action without a click, so the menu is closed by hand before the next
        // one opens.
        menu->close();
    }
    // The menu copies without the copy button's confirmation.
    QVERIFY(!m_view->isCopied(id));
}

void Tst_rowmenu::stopEntryIsDestructive_data()
{
    QTest::addColumn<RowMenu::Command>("command");
    QTest::addColumn<bool>("highlighted");
    QTest::newRow("Stop Server") << RowMenu::Command::stop << false;
    QTest::newRow("Stop Server, highlighted") << RowMenu::Command::stop << true;
    QTest::newRow("Stop with Its Launcher, highlighted")
        << RowMenu::Command::stopWithLauncher << true;
}

// The stop entries are in the warning colour, highlighted too; the others never are.
void Tst_rowmenu::stopEntryIsDestructive()
{
    QFETCH(RowMenu::Command, command);
    QFETCH(bool, highlighted);
    Service web = m_web;
    web.launcher = ProcessRef{web.pid - 1, QStringLiteral("nodemon"), quint64(5)};
    show({web});
    RowMenu *menu = openMenu(web, "context");
    QVERIFY(menu);
    QAction *entry = menu->action(command);
    QVERIFY(entry);
    // The active entry has to be set before the grab, since the highlight is read from the image.
    if (highlighted)
        menu->setActiveAction(entry);
    const QImage image = menu->grab().toImage();
    const QRect stop = menu->actionGeometry(entry);
    // An ordinary entry from the same image serves as the counterexample: the warning colour must
    // not spill over to it.
    const QRect copy = menu->actionGeometry(menu->action(RowMenu::Command::copyUrl));
    QVERIFY2(count(image, stop, Theme::offline(), 40) > 0, "not in the warning colour");
    QCOMPARE(count(image, copy, Theme::offline(), 60), 0);
    if (highlighted) {
        // The highlight uses the same fill as a hovered row. The sample point lies 6 pixels inside
        // the entry's left edge at mid-height, where the plain tile shows and no text covers it.
        const QColor tile = over(Theme::cardHover(), Theme::canvas());
        QVERIFY(near(image.pixelColor(stop.left() + 6, stop.center().y()), tile, 1));
    }
}

void Tst_rowmenu::stopWithNamesTheLauncher_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("label");
    QTest::newRow("npm") << "npm run dev"
                         << "Stop with npm run dev";
    // In an action's text a single & marks a shortcut letter and && shows as one &. Each & is
    // therefore doubled, and the two in the command become four.
    QTest::newRow("an ampersand shows as itself") << "sh -c a && b"
                                                  << "Stop with sh -c a &&&& b";
    // The limit covers the command without "Stop with ": 39 characters are kept and the ellipsis
    // is the 40th.
    QTest::newRow("cut at 40 characters")
        << "node /home/u/shop/node_modules/.bin/nodemon server.js"
        << QStringLiteral("Stop with node /home/u/shop/node_modules/.bin/nod\u2026");
    // The line break and the escape character each become a question mark, while the invisible
    // right-to-left override, U+202E, is spelled out. Left in place it would reverse the text
    // shown after it.
    QTest::newRow("no line break, no controls")
        << QStringLiteral("npm run dev\n\u001b[2J\u202e") << "Stop with npm run dev??[2J<U+202E>";
    QTest::newRow("unreadable: named by what it does") << ""
                                                       << "Stop with Its Launcher";
}

void Tst_rowmenu::stopWithNamesTheLauncher()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, label);
    Service web = m_web;
    // Without a launcher the menu would have no such entry, and there would be no label to
    // compare.
    web.launcher = ProcessRef{web.pid - 1, QStringLiteral("npm"), quint64(5)};
    web.launcherCommand = commandLine;
    const RowMenu menu(web, false);
    QVERIFY(menu.action(RowMenu::Command::stopWithLauncher));
    QCOMPARE(menu.action(RowMenu::Command::stopWithLauncher)->text(), label);
}

QTEST_MAIN(Tst_rowmenu)
#include "tst_rowmenu.moc"
