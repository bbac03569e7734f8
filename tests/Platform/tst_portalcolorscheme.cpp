#include "Platform/linux/PortalColorScheme.h"

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Lets a ColorScheme be a test column and be read back from the arguments the signal spy recorded.
Q_DECLARE_METATYPE(ColorScheme)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// A settings portal (version 2) that answers from `value`.
class StandInPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Read afresh at each ReadOne call. Changing it announces nothing, so a test also has to call
    // sendChange().
    uint value = 0;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        Q_UNUSED(group);
        Q_UNUSED(key);
        return QDBusVariant(QVariant::fromValue(value));
    }
};

// A portal from before ReadOne: Read answers the value wrapped in a second variant.
class OldPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint value = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        Q_UNUSED(group);
        Q_UNUSED(key);
        // The outer variant is the reply's declared type, the inner one its content: the client
        // has two layers to take off before it finds the number.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value))));
    }
};

// Broadcasts SettingChanged from the given connection, whether or not that connection owns the
// portal's name. A failed check in here marks the test as failed but returns only from this
// helper.
void sendChange(QDBusConnection &from, const QString &group, const QString &key, uint value)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    // The explicit QDBusVariant makes the third argument a D-Bus variant; a bare uint would give
    // the signal another signature.
    signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    QVERIFY(from.send(signal));
}

} // namespace

class Tst_portalcolorscheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fromPortalValue_data();
    void fromPortalValue();
    void followsThePortal();
    void readsAPortalWithoutReadOne();
    void withoutAPortalThereIsNoPreference();

private:
    // Hides QObject::connect inside this class. Connections have to be opened through it, or
    // cleanup() won't know their names.
    QDBusConnection connect(const QString &name);

    PrivateBus m_bus;
    QString m_address;
    QStringList m_connections;
};

void Tst_portalcolorscheme::initTestCase()
{
    QVERIFY2(m_bus.start(), "dbus-daemon (package dbus-daemon) is needed");
    m_address = m_bus.address();
}

void Tst_portalcolorscheme::cleanupTestCase()
{
    m_bus.stop();
}

QDBusConnection Tst_portalcolorscheme::connect(const QString &name)
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

// Runs after each test, also after one that stopped at a failed check, so the names "portal" and
// "client" are free for the next.
void Tst_portalcolorscheme::cleanup()
{
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_connections.clear();
}

void Tst_portalcolorscheme::fromPortalValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<ColorScheme>("scheme");
    const auto wrapped = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    QTest::newRow("no preference") << QVariant::fromValue(0u) << ColorScheme::noPreference;
    QTest::newRow("dark") << QVariant::fromValue(1u) << ColorScheme::dark;
    QTest::newRow("light") << QVariant::fromValue(2u) << ColorScheme::light;
    QTest::newRow("signed") << QVariant::fromValue(2) << ColorScheme::light;
    QTest::newRow("in a variant") << wrapped(QVariant::fromValue(1u)) << ColorScheme::dark;
    QTest::newRow("in two variants (Read)")
        << wrapped(wrapped(QVariant::fromValue(2u))) << ColorScheme::light;
    QTest::newRow("unknown number") << QVariant::fromValue(7u) << ColorScheme::noPreference;
    QTest::newRow("a string") << QVariant(QStringLiteral("dark")) << ColorScheme::noPreference;
    // A boolean converts to 1, so a conversion that ignored the type would report dark.
    QTest::newRow("a boolean") << QVariant(true) << ColorScheme::noPreference;
    QTest::newRow("nothing") << QVariant() << ColorScheme::noPreference;
    // Five layers around a 1: with all of them taken off this would be dark. Unwrapping has to
    // stop somewhere past the two layers that Read needs.
    QTest::newRow("wrapped without end")
        << wrapped(wrapped(wrapped(wrapped(wrapped(QVariant::fromValue(1u))))))
        << ColorScheme::noPreference;
}

void Tst_portalcolorscheme::fromPortalValue()
{
    QFETCH(QVariant, value);
    QTEST(PortalColorScheme::fromPortalValue(value), "scheme");
}

void Tst_portalcolorscheme::followsThePortal()
{
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    StandInPortal portal;
    portal.value = 1;
    // The object goes up before the name, so whoever finds the service can already call it.
    QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(portalService));

    PortalColorScheme watcher(connect(QStringLiteral("client")));
    QSignalSpy changes(&watcher, &PortalColorScheme::schemeChanged);
    watcher.start();
    QTRY_COMPARE(watcher.scheme(), ColorScheme::dark);

    // Set before the signal goes out, so that a watcher asking again finds the value that was
    // announced.
    portal.value = 2;
    sendChange(portalBus, appearance, colorScheme, 2);
    QTRY_COMPARE(watcher.scheme(), ColorScheme::light);
    // Another setting, and the same setting sent by someone who is not the portal, change
    // nothing: the latter only has the portal asked again.
    sendChange(portalBus, appearance, QStringLiteral("accent-color"), 1);
    QDBusConnection other = connect(QStringLiteral("other"));
    sendChange(other, appearance, colorScheme, 1);
    // There is no state to poll for when nothing should change, hence a fixed wait that gives a
    // wrong reaction time to show.
    QTest::qWait(200);
    QCOMPARE(watcher.scheme(), ColorScheme::light);
    portal.value = 0;
    sendChange(portalBus, appearance, colorScheme, 0);
    QTRY_COMPARE(watcher.scheme(), ColorScheme::noPreference);
    // The first read counts as a change, from noPreference to dark. The two signals that change
    // nothing must not add an entry.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(0).at(0).value<ColorScheme>(), ColorScheme::dark);
    QCOMPARE(changes.at(1).at(0).value<ColorScheme>(), ColorScheme::light);
    QCOMPARE(changes.at(2).at(0).value<ColorScheme>(), ColorScheme::noPreference);
    portalBus.unregisterService(portalService);
}

void Tst_portalcolorscheme::readsAPortalWithoutReadOne()
{
    QDBusConnection portalBus = connect(QStringLiteral("portal"));
    OldPortal portal;
    portal.value = 2;
    QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(portalService));

    PortalColorScheme watcher(connect(QStringLiteral("client")));
    watcher.start();
    QTRY_COMPARE(watcher.scheme(), ColorScheme::light);
    portalBus.unregisterService(portalService);
}

void Tst_portalcolorscheme::withoutAPortalThereIsNoPreference()
{
    PortalColorScheme watcher(connect(QStringLiteral("client")));
    QSignalSpy changes(&watcher, &PortalColorScheme::schemeChanged);
    watcher.start();
    QTest::qWait(300);
    QCOMPARE(watcher.scheme(), ColorScheme::noPreference);
    // A portal that can't be asked leaves the initial value in place, and that is no change to
    // report.
    QCOMPARE(changes.size(), 0);

    // Nor without a bus at all.
    PortalColorScheme unconnected(QDBusConnection(QStringLiteral("none")));
    // No connection named "none" was opened, so this one is invalid. The answer is checked at
    // once, without running the event loop.
    unconnected.start();
    QCOMPARE(unconnected.scheme(), ColorScheme::noPreference);
}

QTEST_GUILESS_MAIN(Tst_portalcolorscheme)
#include "tst_portalcolorscheme.moc"
