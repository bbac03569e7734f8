/*
 * Checks, first on fixed input and then on a live network, which interface carries the default
 * route and which of its IPv4 addresses is taken. In the tables an empty string stands for no
 * result. The last test builds an interface step by step and asks again after the changes that
 * matter, so its steps depend on their order; without a private network namespace it is skipped.
 */
#include "Platform/linux/NetworkAddress.h"

#include "TestNetwork.h"

#include <QProcess>
#include <QtTest>

namespace {

const QByteArray heading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// One route line; addresses and flags in the kernel's hex.
QByteArray route(const char *iface, const char *destination, const char *flags, int metric,
                 const char *mask)
{
    return QByteArray(iface) + '\t' + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" +
           QByteArray::number(metric) + '\t' + mask + "\t0\t0\t0\n";
}

bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    // A program that can't be started, a run past ten seconds, a crash and a non-zero exit all
    // count as failure.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class Tst_networkaddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultRouteInterface_data();
    void defaultRouteInterface();
    void pick_data();
    void pick();
    void currentInANetworkOfOurOwn();
};

void Tst_networkaddress::defaultRouteInterface_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("interface");

    QTest::newRow("no routes at all") << heading << QString();
    QTest::newRow("empty text") << QByteArray() << QString();
    QTest::newRow("only a subnet route")
        << heading + route("eth0", "0001A8C0", "0001", 0, "00FFFFFF") << QString();
    QTest::newRow("the default route")
        << heading + route("eth0", "0001A8C0", "0001", 0, "00FFFFFF") +
               route("wlan0", "00000000", "0003", 600, "00000000")
        << "wlan0";
    // The better route comes second, so taking the first default route found would answer wlan0.
    QTest::newRow("the lowest metric wins")
        << heading + route("wlan0", "00000000", "0003", 600, "00000000") +
               route("eth0", "00000000", "0003", 100, "00000000")
        << "eth0";
    // Flags 0002 hold the gateway bit without the up bit 0001.
    QTest::newRow("a route that is down is no route")
        << heading + route("eth0", "00000000", "0002", 0, "00000000") << QString();
    QTest::newRow("garbage lines are passed over")
        << heading + "eth0 zz\n\x01\x02\n" + route("tun0", "00000000", "0001", 5, "00000000")
        << "tun0";
}

void Tst_networkaddress::defaultRouteInterface()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, interface);
    QCOMPARE(NetworkAddress::defaultRouteInterface(table), interface);
}

void Tst_networkaddress::pick_data()
{
    using List = QList<NetworkAddress::InterfaceAddress>;
    QTest::addColumn<List>("addresses");
    QTest::addColumn<QString>("picked"); // empty: none

    const QString eth = QStringLiteral("eth0");
    // Addresses are plain numbers here, unlike the table text: 0xc0a80114 is 192.168.1.20.
    QTest::newRow("the interface's address") << List{{eth, 0xc0a80114}} << "192.168.1.20";
    QTest::newRow("another interface's is not it")
        << List{{QStringLiteral("docker0"), 0xac110001}} << QString();
    // 0xa9fe0a0b is 169.254.10.11. It stands first, so the pick has to go on past it.
    QTest::newRow("link-local is never it")
        << List{{eth, 0xa9fe0a0b}, {eth, 0x0a000005}} << "10.0.0.5";
    QTest::newRow("only link-local: none") << List{{eth, 0xa9fe0a0b}} << QString();
}

void Tst_networkaddress::pick()
{
    using List = QList<NetworkAddress::InterfaceAddress>;
    QFETCH(List, addresses);
    QFETCH(QString, picked);
    const std::optional<QString> got = NetworkAddress::pick(QStringLiteral("eth0"), addresses);
    QCOMPARE(got.value_or(QString()), picked);
}

// The live read, in this test's own network: a veth pair with a link-local and a private
// address and a default route through it. Nothing is sent anywhere.
void Tst_networkaddress::currentInANetworkOfOurOwn()
{
    // The steps below add and delete links and routes, which must not happen in the machine's real
    // network.
    if (!TestNetwork::isPrivate())
        QSKIP("needs a network namespace of its own (run as root through ctest)");
    QVERIFY(!NetworkAddress::current()); // only loopback: no default route
    QVERIFY(ip({"link", "add", "qm0", "type", "veth", "peer", "name", "qm1"}));
    QVERIFY(ip({"addr", "add", "169.254.7.7/16", "dev", "qm0"}));
    QVERIFY(ip({"addr", "add", "192.0.2.20/24", "dev", "qm0"}));
    QVERIFY(ip({"link", "set", "qm0", "up"}));
    QVERIFY(ip({"link", "set", "qm1", "up"}));
    QVERIFY(!NetworkAddress::current()); // an address, still no default route
    QVERIFY(ip({"route", "add", "default", "via", "192.0.2.1", "dev", "qm0"}));
    QCOMPARE(NetworkAddress::current().value_or(QString()), QStringLiteral("192.0.2.20"));
    // Deleting one end of a veth pair takes the peer, the addresses and the route with it.
    QVERIFY(ip({"link", "del", "qm0"}));
}

QTEST_GUILESS_MAIN(Tst_networkaddress)
#include "tst_networkaddress.moc"
