/*
 * Exercises switching launch at login on and off through real desktop entry files in temporary
 * folders. The tests build an XdgAutostart from a config folder, an app id and a program path,
 * then work it directly or through LoginItem, and compare the returned state with what is on disk.
 * DesktopEntry parses the entries back, so writer and reader are checked against each other. The
 * table-driven tests plant an entry first, from hand-written text to FIFOs and links, and check
 * both the reported status and what the toggle leaves behind.
 */
#include "Core/LoginItem.h"
#include "Platform/linux/DesktopEntry.h"
#include "Platform/linux/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString appId = QStringLiteral("io.quillmar.Quillmar");

// A missing file and an empty one both give an empty array, so a comparison with non-empty text
// also proves that the file is there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The folder has to come first, since opening a file for writing does not create its parents.
    // The byte count catches a short write.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

// The Exec line of an entry, as written in the file.
QByteArray execLineOf(const QByteArray &entry)
{
    // The first match wins, so an Exec in a later action group is not reached. The prefix is
    // tested at the start of the line, which keeps TryExec= from matching.
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line;
    }
    return {};
}

} // namespace

// Lets the status travel through the addColumn and QFETCH calls of entryStates. It has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Autostart::Status)

// Launch at login against real files in a temporary config folder.
class Tst_xdgautostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip();
    // QtTest pairs a test with its table by the _data suffix, so the two must be renamed together.
    void execLine_data();
    void execLine();
    void failedWrite();
    void entryStates_data();
    void entryStates();
    void entriesThatAreNotWhatTheySeem_data();
    void entriesThatAreNotWhatTheySeem();
    void linkedEntries_data();
    void linkedEntries();

private:
    // Shared by the whole run; tests that put an entry in place make a config folder of their own,
    // so no row sees another's file.
    QTemporaryDir m_dir;
    QString m_program; // an executable file
};

void Tst_xdgautostart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The test binary itself is a program sure to exist and be executable. This runs before the
    // _data slots, which build their Exec lines from it.
    m_program = QCoreApplication::applicationFilePath();
}

void Tst_xdgautostart::roundTrip()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    XdgAutostart platform(config.path(), appId, m_program);
    const QString entry = config.filePath("autostart/io.quillmar.Quillmar.desktop");
    QCOMPARE(platform.entryPath(), entry);

    QCOMPARE(platform.status(), Autostart::Status::notRegistered);
    QVERIFY(!LoginItem::isEnabled(platform));
    // The return value is the state after the call and not a success flag, which is why turning
    // off below is expected to give false.
    QVERIFY(LoginItem::setEnabled(true, platform)); // creates the autostart folder too
    QCOMPARE(platform.status(), Autostart::Status::enabled);
    const std::optional<QHash<QString, QString>> keys = DesktopEntry::parse(readAll(entry));
    QVERIFY(keys);
    QCOMPARE(keys->value("Type"), QStringLiteral("Application"));
    QCOMPARE(DesktopEntry::execArguments(keys->value("Exec")), QStringList{m_program});
    QVERIFY(LoginItem::setEnabled(true, platform)); // already on: unchanged

    QVERIFY(!LoginItem::setEnabled(false, platform));
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(platform.status(), Autostart::Status::notRegistered);
}

void Tst_xdgautostart::execLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("line");
    // Quoted whole, with " ` $ \ escaped for the Exec rules and % doubled; then the key file's
    // own escapes, which double every backslash again.
    QTest::newRow("plain") << "/opt/Quillmar/quillmar"
                           << QByteArray(R"(Exec="/opt/Quillmar/quillmar")");
    QTest::newRow("spaces") << "/opt/My Apps/quillmar"
                            << QByteArray(R"(Exec="/opt/My Apps/quillmar")");
    // Traced: $ becomes \$ for the Exec rules, and the key file then doubles that backslash,
    // giving \\$.
    QTest::newRow("dollar") << "/opt/$HOME/q" << QByteArray(R"(Exec="/opt/\\$HOME/q")");
    // The path holds one backslash: the Exec rules make it two, the key file four.
    QTest::newRow("backslash") << "/opt/a\\b/q" << QByteArray(R"(Exec="/opt/a\\\\b/q")");
    QTest::newRow("double quote") << "/opt/say \"hi\"/q"
                                  << QByteArray(R"(Exec="/opt/say \\"hi\\"/q")");
    QTest::newRow("backtick") << "/opt/`id`/q" << QByteArray(R"(Exec="/opt/\\`id\\`/q")");
    // A lone % would start a field code in Exec. Doubling adds no backslash, so the second layer
    // changes nothing here.
    QTest::newRow("percent") << "/opt/100%/q" << QByteArray(R"(Exec="/opt/100%%/q")");
    QTest::newRow("single quote, hash, tilde")
        << "/opt/it's #1 ~/q" << QByteArray(R"(Exec="/opt/it's #1 ~/q")");
    // The line break is left to the key file layer, which writes it as \n with a single backslash.
    // A raw one would end the Exec line in the middle of the path.
    QTest::newRow("line break") << "/opt/two\nlines/q" << QByteArray(R"(Exec="/opt/two\nlines/q")");
}

void Tst_xdgautostart::execLine()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, line);
    // The text is built without registering anything, so the programs in the table need not exist.
    const XdgAutostart platform(m_dir.path(), appId, program);
    const QByteArray entry = platform.entryText();
    QCOMPARE(execLineOf(entry), line);
    // And read back through both layers to the same one argument.
    const std::optional<QHash<QString, QString>> keys = DesktopEntry::parse(entry);
    QVERIFY(keys);
    QCOMPARE(DesktopEntry::execArguments(keys->value("Exec")), QStringList{program});
}

void Tst_xdgautostart::failedWrite()
{
    // Permissions do not stop root; a config folder below a regular file stops anyone.
    const QString blocker = m_dir.filePath("not-a-folder");
    QVERIFY(writeAll(blocker, "x"));
    // No folder can be made beneath a regular file, so creating the path fails for every user,
    // root included.
    XdgAutostart platform(blocker + "/config", appId, m_program);

    QVERIFY(!platform.registerItem());
    QVERIFY(!LoginItem::setEnabled(true, platform)); // the state it is really in: off
    QCOMPARE(platform.status(), Autostart::Status::notRegistered);
}

void Tst_xdgautostart::entryStates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Autostart::Status>("status");
    QTest::addColumn<bool>("ours"); // a desktop entry, which turning on may replace

    const QByteArray exec = "Exec=" + QFile::encodeName(m_program) + "\n";
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quillmar\n";
    using S = Autostart::Status;
    QTest::newRow("written by hand, unquoted") << head + exec << S::enabled << true;
    // The second Exec belongs to an action group and names no real program; were it to override
    // the first, the status would be notFound.
    QTest::newRow("other groups and comments")
        << "# made by hand\n" + head + exec + "\n[Desktop Action new]\nExec=/nowhere\n"
        << S::enabled << true;
    QTest::newRow("switched off: Hidden") << head + exec + "Hidden=true\n"
                                          << S::requiresApproval << true;
    QTest::newRow("switched off: GNOME") << head + exec + "X-GNOME-Autostart-enabled=false\n"
                                         << S::requiresApproval << true;
    QTest::newRow("GNOME switch on") << head + exec + "X-GNOME-Autostart-enabled=true\n"
                                     << S::enabled << true;
    // Well formed and not switched off: the missing program alone makes it notFound, and turning
    // on may still replace it.
    QTest::newRow("program gone") << head + "Exec=/nonexistent/quillmar --hidden\n"
                                  << S::notFound << true;
    QTest::newRow("no Exec") << head << S::notFound << true;
    QTest::newRow("a link, not an application")
        << "[Desktop Entry]\nType=Link\nURL=https://example.org\n" + exec << S::notFound << true;
    // The explicit length keeps the trailing zero bytes, which would otherwise end the string. The
    // literal is split because the E of ELF is a hex digit and would be read as part of \x7f.
    QTest::newRow("not a desktop entry") << QByteArray("\x7f"
                                                       "ELF\x02\x01\x01\0\0\0",
                                                       10)
                                         << S::notFound << false;
    QTest::newRow("unclosed quote") << head + "Exec=\"" + QFile::encodeName(m_program) + "\n"
                                    << S::notFound << true;
}

// Each state read from a real file, and what the toggle does to it.
void Tst_xdgautostart::entryStates()
{
    QFETCH(QByteArray, text);
    QFETCH(Autostart::Status, status);
    QFETCH(bool, ours);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    XdgAutostart platform(config.path(), appId, m_program);
    QVERIFY(writeAll(platform.entryPath(), text));

    QCOMPARE(platform.status(), status);
    const bool enabled = status == Autostart::Status::enabled;
    QCOMPARE(LoginItem::isEnabled(platform), enabled);
    if (!enabled) {
        // Off leaves an entry that is not on alone: a switched-off one stays the user's.
        QVERIFY(!LoginItem::setEnabled(false, platform));
        QCOMPARE(readAll(platform.entryPath()), text);
    }
    // On ends with our own entry in place of any desktop entry; anything else stays.
    QCOMPARE(LoginItem::setEnabled(true, platform), ours);
    // Compared only where turning on had something to change; an entry that was already enabled
    // may be worded differently from entryText().
    if (!enabled)
        QCOMPARE(readAll(platform.entryPath()), ours ? platform.entryText() : text);
}

void Tst_xdgautostart::entriesThatAreNotWhatTheySeem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a text file") << "link to notes";
    QTest::newRow("larger than any entry") << "large";
}

// Read without hanging or filling memory, and left as they are by turning the toggle on.
void Tst_xdgautostart::entriesThatAreNotWhatTheySeem()
{
    QFETCH(QString, kind);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    XdgAutostart platform(config.path(), appId, m_program);
    const QByteArray path = QFile::encodeName(platform.entryPath());
    // Only the parent folder is made, leaving the entry's own name free for the FIFO, link or
    // folder below.
    QVERIFY(QDir().mkpath(QFileInfo(platform.entryPath()).path()));
    const QString notes = config.filePath("notes.txt");
    QByteArray before;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "zero") {
        QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(platform.entryPath()));
    } else if (kind == "large") {
        // A valid entry for a real program, followed by a comment of 1 MiB, so its size is the
        // only thing that can turn it down.
        before = "[Desktop Entry]\nType=Application\nExec=" + QFile::encodeName(m_program) + "\n#" +
                 QByteArray(1024 * 1024, 'x') + '\n';
        QVERIFY(writeAll(platform.entryPath(), before));
    } else {
        before = "my own notes\n";
        QVERIFY(writeAll(notes, before));
        QCOMPARE(::symlink(QFile::encodeName(notes).constData(), path.constData()), 0);
    }
    struct stat st = {};
    // lstat looks at the name itself. With stat, a link would show the type of its target, and a
    // link replaced by a regular file could go unnoticed.
    QCOMPARE(::lstat(path.constData(), &st), 0);
    const mode_t type = st.st_mode & S_IFMT;

    QCOMPARE(platform.status(), Autostart::Status::notFound);
    QVERIFY(!LoginItem::setEnabled(true, platform));
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QCOMPARE(st.st_mode & S_IFMT, type);
    // Content is compared only for the two kinds that have some: reading /dev/zero never ends, and
    // opening a FIFO to read can wait for a writer.
    if (!before.isEmpty())
        QCOMPARE(readAll(kind == "large" ? platform.entryPath() : notes), before);
}

void Tst_xdgautostart::linkedEntries_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("turnOn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("rewritten"); // the link's target now holds our entry
    QTest::addColumn<bool>("linkStays");

    const QByteArray exec = "Exec=" + QFile::encodeName(m_program) + "\n";
    const QByteArray ours = "[Desktop Entry]\nType=Application\nName=Quillmar\n" + exec;
    // Runs the same program as ours and differs only in Name and Icon, so a matching Exec is not
    // enough to count as our entry.
    const QByteArray other = "[Desktop Entry]\nType=Application\nName=Other\nIcon=other\n" + exec;
    // A dotfile manager's link to our own entry: turning on writes through it.
    QTest::newRow("ours, switched off, on") << ours + "Hidden=true\n"
                                            << true << true << true << true;
    QTest::newRow("another's, switched off, on") << other + "Hidden=true\n"
                                                 << true << false << false << true;
    // The result is false because the item is off afterwards: the link goes, while the target
    // keeps its text.
    QTest::newRow("ours, off") << ours << false << false << false << false;
    QTest::newRow("another's, off") << other << false << false << false << false;
}

// An entry by our name that is a link: written through only when it is ours; turning off
// removes the link and leaves what it points to.
void Tst_xdgautostart::linkedEntries()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, turnOn);
    QFETCH(bool, result);
    QFETCH(bool, rewritten);
    QFETCH(bool, linkStays);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    XdgAutostart platform(config.path(), appId, m_program);
    const QString file = config.filePath("dotfiles/entry.desktop");
    QVERIFY(writeAll(file, target));
    QVERIFY(QDir().mkpath(QFileInfo(platform.entryPath()).path()));
    const QByteArray link = QFile::encodeName(platform.entryPath());
    QCOMPARE(::symlink(QFile::encodeName(file).constData(), link.constData()), 0);

    QCOMPARE(LoginItem::setEnabled(turnOn, platform), result);
    // Reads the target by its own path, so the check works whether or not the link is still there.
    QCOMPARE(readAll(file), rewritten ? platform.entryText() : target);
    struct stat st = {};
    // A failing lstat means the link is gone. The type test also tells a kept link from a regular
    // file written in its place.
    QCOMPARE(::lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode), linkStays);
}

// Supplies a main with a QCoreApplication and no GUI, which applicationFilePath() in initTestCase
// relies on. The moc include is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(Tst_xdgautostart)
#include "tst_xdgautostart.moc"
