#include "Core/PortScanner.h"
#include "Core/ToolsSource.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"
#include "OwnListeners.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Folder
{
    ordinary,     // an ordinary folder
    namedDeleted, // a live folder whose name ends in " (deleted)"
    deleted,      // removed while the server works in it; a sibling "x (deleted)"
    notUtf8,      // named with bytes that are not UTF-8; siblings named as it decodes
};

// By bytes: QFile cannot name a folder that is not UTF-8.
bool writePackage(const QByteArray &folder, const QByteArray &name)
{
    const QByteArray path = folder + "/package.json";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray json = R"({"name": ")" + name + R"(", "dependencies": {"next": "14.0.0"}})";
    const bool written = ::write(fd, json.constData(), size_t(json.size())) == json.size();
    return ::close(fd) == 0 && written;
}

// Folders made by bytes, removed by bytes (QTemporaryDir cannot remove what QDir cannot name).
class Folders
{
public:
    ~Folders()
    {
        for (const QByteArray &path : std::as_const(m_made)) {
            ::unlink((path + "/package.json").constData());
            ::rmdir(path.constData());
        }
    }
    bool make(const QByteArray &path)
    {
        if (::mkdir(path.constData(), 0700) != 0)
            return false;
        m_made.append(path);
        return true;
    }

private:
    QList<QByteArray> m_made;
};

} // namespace

Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(SourceKind)

// A working folder counts only when its name leads to the very directory the server works
// in: real servers in deleted folders and in folders whose names are not UTF-8, each beside a
// decoy folder that such a name could be taken for, through both sources.
class Tst_exactfolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workingFolder_data();
    void workingFolder();
};

void Tst_exactfolder::workingFolder_data()
{
    QTest::addColumn<SourceKind>("source");
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<bool>("named");

    for (const auto &[kind, label] :
         {std::pair{SourceKind::native, "native"}, std::pair{SourceKind::tools, "lsof"}}) {
        QTest::addRow("%s: ordinary folder", label) << kind << Folder::ordinary << true;
        QTest::addRow("%s: live folder named x (deleted)", label)
            << kind << Folder::namedDeleted << true;
        QTest::addRow("%s: deleted folder beside x (deleted)", label)
            << kind << Folder::deleted << false;
        QTest::addRow("%s: name not UTF-8, beside its lossy and escaped readings", label)
            << kind << Folder::notUtf8 << false;
    }
}

void Tst_exactfolder::workingFolder()
{
    QFETCH(SourceKind, source);
    QFETCH(Folder, folder);
    QFETCH(bool, named);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QByteArray root = QFile::encodeName(base.path());
    QByteArray workIn;
    QList<QByteArray> decoys;
    switch (folder) {
    case Folder::ordinary:
        workIn = root + "/web";
        break;
    case Folder::namedDeleted:
        workIn = root + "/web (deleted)";
        break;
    case Folder::deleted:
        workIn = root + "/web";
        decoys = {root + "/web (deleted)"};
        break;
    case Folder::notUtf8:
        workIn = root + "/caf\xe9";
        // How a lossy decoding reads it, and how lsof prints it.
        decoys = {root + "/caf\xef\xbf\xbd", root + "/caf\\xe9"};
        break;
    }
    Folders folders;
    QVERIFY(folders.make(workIn));
    if (folder != Folder::deleted)
        QVERIFY(writePackage(workIn, "real-app"));
    for (const QByteArray &decoy : std::as_const(decoys))
        QVERIFY(folders.make(decoy) && writePackage(decoy, "decoy-app"));

    // The server inherits our working folder: a name QProcess cannot carry.
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    QVERIFY(::chdir(workIn.constData()) == 0);
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    const std::unique_ptr<ListeningFixture> fixture = ListeningFixture::start(options);
    QVERIFY(::chdir(here.constData()) == 0);
    QVERIFY(fixture);
    if (folder == Folder::deleted)
        QVERIFY(::rmdir(workIn.constData()) == 0);

    const std::unique_ptr<ListenerSource> listing = makeListenerSource(source);
    OwnListeners own(*listing, {fixture->pid()});
    std::optional<Service> found;
    for (const Service &service : PortScanner::scan(own)) {
        if (service.pid == fixture->pid())
            found = service;
    }
    QVERIFY(found);
    QCOMPARE(found->port, fixture->port());
    QVERIFY2(found->displayName != u"Decoy App", qPrintable(found->displayName));
    if (named) {
        QCOMPARE(found->folderPath, std::optional<QString>(QFile::decodeName(workIn)));
        QCOMPARE(found->displayName, QStringLiteral("Real App"));
        QCOMPARE(found->framework, Framework::next);
    } else {
        QCOMPARE(found->folderPath, std::nullopt);
        QCOMPARE(found->prettyFolder(), std::nullopt);
        QCOMPARE(found->framework, Framework::node);
    }
}

QTEST_GUILESS_MAIN(Tst_exactfolder)
#include "tst_exactfolder.moc"
