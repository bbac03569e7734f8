/*
 * Checks the list that ServiceStore shows after search, sorting and pinning, and the text values
 * of SortOrder. Six fixed services are built once and shared by the data rows. Each row hands them
 * to a fresh store through a fake scanner and prober, waits for the healthy count, then applies
 * search, order and pins and compares the visible pids.
 */
#include "Core/ServiceStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

Service service(qint32 pid, qint64 port, const QString &name, Framework framework,
                std::optional<QString> folder, std::optional<qint64> uptime)
{
    Service s;
    s.pid = pid;
    s.port = port;
    s.command = QStringLiteral("node");
    s.displayName = name;
    s.framework = framework;
    s.folderPath = std::move(folder);
    // Without an uptime the stats stay absent, which differs from pid 4's real uptime of 0; the
    // uptime order has to rank both alike.
    if (uptime)
        s.stats = ProcessStats{*uptime, 0.0, 10.0};
    return s;
}

} // namespace

class Tst_visiblelist : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void visible_data();
    void visible();
    void sortOrderValues();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_config;
    QList<Service> m_services;
};

void Tst_visiblelist::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Must name the same directory as the folders below, or the rows that search for a tilde or
    // for folder text would see full paths.
    qputenv("HOME", m_home.path().toUtf8());
    const QString home = m_home.path();
    // In the scanner's order: by port. Ids are pid-port.
    m_services = {
        service(1, 3000, "shop", Framework::next, home + "/shop", 100),
        service(2, 3000, "Admin", Framework::vite, home + "/admin", std::nullopt),
        service(3, 3001, "api", Framework::generic, "/srv/api", 5000),
        service(4, 5173, "Vite Playground", Framework::react, std::nullopt, 0),
        service(5, 8030, "docs", Framework::vite, home + "/node-docs", 100),
        service(6, 9000, "zeta", Framework::python, home + "/3o", std::nullopt),
    };
}

void Tst_visiblelist::visible_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<SortOrder>("order");
    QTest::addColumn<QList<qint64>>("pins");
    QTest::addColumn<QString>("expected"); // pids in visible order

    using Pins = QList<qint64>;
    QTest::newRow("no query, port order") << "" << SortOrder::port << Pins{} << "1 2 3 4 5 6";
    QTest::newRow("spaces only count as empty")
        << " \t\u3000 " << SortOrder::port << Pins{} << "1 2 3 4 5 6";
    QTest::newRow("trimmed and lower-cased: framework or name")
        << "  VITE\t" << SortOrder::port << Pins{} << "2 4 5";
    QTest::newRow("a line break is not trimmed") << "vite\n" << SortOrder::port << Pins{} << "";
    // Pids 1 and 2 match by port 3000, 3 by 3001 and 5 by 8030. Pid 6 stays out because its folder
    // is "3o", with a letter.
    QTest::newRow("port digits, name and folder") << "30" << SortOrder::port << Pins{} << "1 2 3 5";
    QTest::newRow("generic framework is Server") << "server" << SortOrder::port << Pins{} << "3";
    // All six run the command "node", yet just pid 5 matches, through its folder "node-docs".
    QTest::newRow("command is not searched") << "node" << SortOrder::port << Pins{} << "5";
    QTest::newRow("home shown as a tilde") << "~/" << SortOrder::port << Pins{} << "1 2 5 6";
    QTest::newRow("framework display name with a dot")
        << "next.js" << SortOrder::port << Pins{} << "1";

    // A case-sensitive sort would put "Vite Playground" ahead of "api".
    QTest::newRow("name ignores case") << "" << SortOrder::name << Pins{} << "2 3 5 1 4 6";
    // Port 3000 answers 500 and still counts as healthy. Unreachable pid 3 and unknown pid 5 share
    // the last group, in port order.
    QTest::newRow("status: healthy first, whatever the code, port order kept")
        << "" << SortOrder::status << Pins{} << "1 2 4 6 3 5";
    // Pids 1 and 5 tie at 100, and 2, 4 and 6 tie at zero, so both groups fall back to port order.
    QTest::newRow("uptime: longest first, none counts as zero")
        << "" << SortOrder::uptime << Pins{} << "3 1 5 2 4 6";

    QTest::newRow("pinned port first, every service on it")
        << "" << SortOrder::name << Pins{3000} << "2 1 3 5 4 6";
    QTest::newRow("pins of absent ports change nothing")
        << "" << SortOrder::port << Pins{1, 65535} << "1 2 3 4 5 6";
    // Pids 1 and 2 sit on the pinned port but do not match "api", so the pin does not bring them
    // back.
    QTest::newRow("pins apply after the search") << "api" << SortOrder::port << Pins{3000} << "3";
    // Pid 3 (uptime 5000) precedes pid 6 (none) although 9000 was pinned first: the sort order
    // decides, not the order of pinning.
    QTest::newRow("two pinned ports keep the order among themselves")
        << "" << SortOrder::uptime << Pins{9000, 3001} << "3 6 1 5 2 4";
}

void Tst_visiblelist::visible()
{
    QFETCH(QString, search);
    QFETCH(SortOrder, order);
    QFETCH(QList<qint64>, pins);
    QFETCH(QString, expected);

    ServiceStore::Dependencies deps;
    const QList<Service> services = m_services;
    deps.scanner = [services] { return services; };
    // Health comes from the probes, per port; 8030 never answers and stays unknown.
    deps.prober = [](qint64 port, Protocol) {
        static const QHash<qint64, Health> answers{{3000, Health::healthy(500, 3)},
                                                   {3001, Health::unreachable()},
                                                   {5173, Health::healthy(200, 1)},
                                                   {9000, Health::healthy(200, 9)}};
        if (!answers.contains(port))
            return QFuture<Health>();
        return QtFuture::makeReadyFuture(answers.value(port));
    };
    // A settings file per row keeps the pins and sort order of one row out of the next.
    deps.settings = std::make_unique<QSettings>(m_config.filePath(QTest::currentDataTag()),
                                                QSettings::IniFormat);
    ServiceStore store(std::move(deps));
    store.viewShown();
    QFuture<void> cycle = store.refresh();
    // Pids 1, 2, 4 and 6 become healthy. Sorting by status before their probes are in would
    // compare unfinished health.
    QTRY_COMPARE(store.runningCount(), 4);

    store.setSearchText(search);
    store.setSortOrder(order);
    // Just the port is filled in, since pins go by port and not by process.
    for (qint64 port : pins) {
        Service pinned;
        pinned.port = port;
        store.togglePin(pinned);
    }
    QStringList pids;
    for (const Service &s : store.visible())
        pids << QString::number(s.pid);
    QCOMPARE(pids.join(u' '), expected);
}

void Tst_visiblelist::sortOrderValues()
{
    QStringList raws;
    for (SortOrder order : SortOrders::allCases()) {
        raws << SortOrders::rawValue(order);
        QCOMPARE(SortOrders::fromRawValue(SortOrders::rawValue(order)), order);
    }
    QCOMPARE(raws, (QStringList{"port", "name", "status", "uptime"}));
    QCOMPARE(SortOrders::label(SortOrder::uptime), QStringLiteral("Uptime"));
    // Raw values are matched with case, so "Port" is not "port".
    QCOMPARE(SortOrders::fromRawValue(u"Port"), std::nullopt);
    QCOMPARE(SortOrders::fromRawValue(u""), std::nullopt);
}

QTEST_GUILESS_MAIN(Tst_visiblelist)
#include "tst_visiblelist.moc"
