/*
 * Drives LinuxDesktop against a private message bus and an xdg-open script, so that what it asks
 * of the desktop can be read back as data. Two named connections share that bus: "standin" exports
 * the recording file manager, "client" is the one handed to LinuxDesktop. The recorders live as
 * long as the test object, so init() empties them and gives up the service name before each test
 * row. A test that wants a file manager present must therefore claim the name itself. Bus calls
 * and the script finish later than the call that caused them, hence the polling comparisons.
 */
#include "Core/ServiceActions.h"
#include "Platform/linux/LinuxDesktop.h"

#include "PrivateBus.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// A file manager that writes down the folders it is asked to show, or keeps silent.
class StandInFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool silent = false;
    // One entry per answered call, each holding all URIs of that call; a silent call leaves no
    // entry.
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    void ShowFolders(const QStringList &uris, const QString &startupId)
    {
        if (silent) {
            // Without this QtDBus would send an empty reply as soon as the slot returns, and the
            // caller would count the call as answered.
            setDelayedReply(true); // and never reply
            return;
        }
        shown << uris;
        startupIds << startupId;
    }
};

} // namespace

// A stand-in xdg-open at the front of PATH that writes down what it is asked to open, instead
// of a browser or file manager starting.
class UrlRecorder
{
public:
    // Changes PATH for the whole test process, since child processes look up xdg-open through the
    // environment they inherit. False means the script could not be created or made executable.
    bool install(const QString &folder)
    {
        m_record = folder + QStringLiteral("/opened");
        const QString bin = folder + QStringLiteral("/bin");
        QFile script(bin + QStringLiteral("/xdg-open"));
        if (!QDir().mkpath(bin) || !script.open(QIODevice::WriteOnly))
            return false;
        // Appends the first argument as one line. The '%s' format keeps percent signs and
        // backslashes in a URL as they are.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_record) + "'\n");
        // Flushes the text, and Linux refuses to execute a file that is still open for writing.
        script.close();
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
        return script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    void uninstall() { qputenv("PATH", m_path); }
    // A missing record reads as an empty list, which is how "nothing was opened" looks. The text
    // "a\n" splits into "a" and an empty piece, so empty pieces are skipped.
    QList<QUrl> opened() const
    {
        QFile file(m_record);
        QList<QUrl> urls;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    urls << QUrl(QString::fromUtf8(line), QUrl::StrictMode);
            }
        }
        return urls;
    }
    void clear() { QFile::remove(m_record); }

private:
    QString m_record;
    QByteArray m_path;
};

class Tst_linuxdesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void revealAsksTheFileManager();
    void revealFallsBackToTheFolderUrl_data();
    void revealFallsBackToTheFolderUrl();
    void revealHostileFolderNames_data();
    void revealHostileFolderNames();
    void openUrl();
    void clipboardHoldsPlainTextOnly();

private:
    QTemporaryDir m_dir;
    PrivateBus m_bus;
    QString m_address;
    StandInFileManager m_fileManager;
    UrlRecorder m_urls;
};

void Tst_linuxdesktop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_bus.start(), "dbus-daemon (package dbus-daemon) is needed");
    m_address = m_bus.address();

    QDBusConnection standIn = QDBusConnection::connectToBus(m_address, QStringLiteral("standin"));
    QVERIFY(standIn.isConnected());
    // Only the object is exported here. The service name stays unclaimed, so by default callers
    // find no file manager.
    QVERIFY(standIn.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                   QDBusConnection::ExportAllSlots));
    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
    QVERIFY(client.isConnected());

    QVERIFY(m_urls.install(m_dir.filePath(QStringLiteral("opener"))));
}

void Tst_linuxdesktop::cleanupTestCase()
{
    m_urls.uninstall();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
    m_bus.stop();
}

void Tst_linuxdesktop::init()
{
    m_fileManager.silent = false;
    m_fileManager.shown.clear();
    m_fileManager.startupIds.clear();
    m_urls.clear();
    QDBusConnection standIn(QStringLiteral("standin"));
    // The name has to be released by the connection that owns it. If the previous test never
    // claimed it, the call changes nothing and its result is ignored.
    standIn.interface()->unregisterService(fileManagerService);
}

void Tst_linuxdesktop::revealAsksTheFileManager()
{
    QVERIFY(QDBusConnection(QStringLiteral("standin")).registerService(fileManagerService));
    LinuxDesktop desktop(QDBusConnection(QStringLiteral("client")));
    const QString folder = m_dir.filePath(QStringLiteral("my shop #1 ü"));
    desktop.revealFolder(folder);

    QTRY_COMPARE(m_fileManager.shown.size(), 1);
    QCOMPARE(m_fileManager.shown.first(),
             QStringList{QString::fromLatin1(QUrl::fromLocalFile(folder).toEncoded())});
    // Spells out the encoding independently of QUrl: space is %20, # is %23 (bare, it would start
    // a fragment) and ü is its two UTF-8 bytes, %C3%BC.
    QVERIFY(
        m_fileManager.shown.first().first().endsWith(QStringLiteral("/my%20shop%20%231%20%C3%BC")));
    QCOMPARE(m_fileManager.startupIds, QStringList{QString()});
    // The answer came: nothing else is opened.
    QTest::qWait(200);
    QCOMPARE(m_urls.opened(), QList<QUrl>());
}

void Tst_linuxdesktop::revealFallsBackToTheFolderUrl_data()
{
    // 0 leaves the name unclaimed, 1 claims it but withholds the reply, 2 uses a connection that
    // was never opened.
    QTest::addColumn<int>("fileManager");
    QTest::newRow("none on the bus") << 0;
    QTest::newRow("one that never answers") << 1;
    QTest::newRow("no session bus") << 2;
}

void Tst_linuxdesktop::revealFallsBackToTheFolderUrl()
{
    QFETCH(int, fileManager);
    if (fileManager == 1) {
        QVERIFY(QDBusConnection(QStringLiteral("standin")).registerService(fileManagerService));
        m_fileManager.silent = true;
    }
    const QDBusConnection bus = fileManager == 2 ? QDBusConnection(QStringLiteral("no such bus"))
                                                 : QDBusConnection(QStringLiteral("client"));
    // 300 ms is short against the five seconds QTRY_COMPARE polls by default, so the silent row
    // can still reach the URL in time.
    LinuxDesktop desktop(bus, std::chrono::milliseconds(300));
    const QString folder = m_dir.filePath(QStringLiteral("shop"));
    desktop.revealFolder(folder);

    QTRY_COMPARE(m_urls.opened(), QList<QUrl>{QUrl::fromLocalFile(folder)});
    QCOMPARE(m_fileManager.shown.size(), 0);
}

void Tst_linuxdesktop::revealHostileFolderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fileManager");
    // Three names over two routes give six rows. The last name tries three shell forms, each of
    // which would create a file called pwned.
    const QList<std::pair<const char *, QString>> names{
        {"quotes", QStringLiteral("it's \"here\"")},
        {"line break", QStringLiteral("two\nlines")},
        {"command substitution", QStringLiteral("$(touch pwned)`touch pwned`;touch pwned")},
    };
    for (const auto &[label, name] : names) {
        QTest::addRow("%s, file manager", label) << name << true;
        QTest::addRow("%s, folder URL", label) << name << false;
    }
}

// The folder reaches the file manager, or the URL handler, as a file URL that names exactly
// it; nothing in its name is run.
void Tst_linuxdesktop::revealHostileFolderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, fileManager);
    if (fileManager)
        QVERIFY(QDBusConnection(QStringLiteral("standin")).registerService(fileManagerService));
    // A fresh directory per row, so a pwned file found in it can only come from this row.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(name);
    QVERIFY(QDir().mkpath(folder));

    LinuxDesktop desktop(QDBusConnection(QStringLiteral("client")), std::chrono::milliseconds(300));
    Service service;
    service.pid = 4242;
    service.port = 5173;
    service.folderPath = folder;
    ServiceActions::revealInFinder(service, desktop);

    if (fileManager) {
        QTRY_COMPARE(m_fileManager.shown.size(), 1);
        QCOMPARE(m_fileManager.shown.first().size(), 1);
        QCOMPARE(QUrl(m_fileManager.shown.first().first(), QUrl::StrictMode).toLocalFile(), folder);
    } else {
        // A line break must arrive as %0A; a raw one would split the record into two entries and
        // fail this count.
        QTRY_COMPARE(m_urls.opened().size(), 1);
        QCOMPARE(m_urls.opened().first().toLocalFile(), folder);
    }
    QVERIFY(!QFile::exists(root.filePath("pwned")));
    // A command started without a directory of its own would run in the current one, so that is
    // checked too.
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

void Tst_linuxdesktop::openUrl()
{
    LinuxDesktop desktop;
    QVERIFY(desktop.openUrl(QUrl(QStringLiteral("http://localhost:5173"))));
    // The script writes its record in another process, so it may appear after openUrl() has
    // returned.
    QTRY_COMPARE(m_urls.opened(), QList<QUrl>{QUrl(QStringLiteral("http://localhost:5173"))});
}

void Tst_linuxdesktop::clipboardHoldsPlainTextOnly()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Seeds HTML next to the text, so that replacing only the text would leave the HTML behind and
    // fail the last check.
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>old</b>"));
    rich->setText(QStringLiteral("old"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    clipboard->setMimeData(rich);

    LinuxDesktop desktop;
    desktop.setClipboardText(QStringLiteral("http://localhost:5173"));
    QCOMPARE(clipboard->text(), QStringLiteral("http://localhost:5173"));
    QVERIFY(!clipboard->mimeData()->hasHtml());
}

// The clipboard needs a QGuiApplication, which the guiless variant of this macro would not create.
QTEST_MAIN(Tst_linuxdesktop)
#include "tst_linuxdesktop.moc"
