/*
 * Checks the StoredSettings reader and writer on bytes in memory, with real QSettings output as
 * the reference for a new file. Slots ending in _data fill a table, and the slot of the same name
 * runs once per row, passing the row through withValues or parse and comparing the result exactly.
 * In the expected values an unset optional means that the key gave no usable value, which is not
 * the same as an empty set or false.
 */
#include "Core/StoredSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using StoredSettings::Document;
using StoredSettings::parse;

// QTest columns and QFETCH carry values as QVariant, so these types must be known to the meta-type
// system. The macro has to stand at global scope, ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(std::optional<QSet<qint64>>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

class Tst_storedsettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesWhatQSettingsWrites_data();
    void writesWhatQSettingsWrites();
    void readsForms_data();
    void readsForms();
    void keepsOtherLines_data();
    void keepsOtherLines();
    void whoseKeys_data();
    void whoseKeys();

private:
    // Shared by the rows of the QSettings comparison, and deleted with its files when the test
    // object goes.
    QTemporaryDir m_dir;
};

void Tst_storedsettings::writesWhatQSettingsWrites_data()
{
    QTest::addColumn<QList<qint64>>("ports");
    QTest::newRow("none") << QList<qint64>{};
    QTest::newRow("one") << QList<qint64>{5173};
    // One pin is a serialized list: bytes that need escapes, quotes or a break after "\0".
    QTest::newRow("one: a comma byte") << QList<qint64>{44};
    QTest::newRow("one: a quote byte") << QList<qint64>{34};
    QTest::newRow("one: a backslash byte") << QList<qint64>{92};
    // 48 is the character '0'. Bare after a "\0" escape it would read as one more digit of that
    // escape.
    QTest::newRow("one: a digit after zero bytes") << QList<qint64>{48};
    QTest::newRow("one: a space byte last") << QList<qint64>{32};
    // The number is 0x3b3d, so its last two bytes are ';' and '=', which both have a meaning in an
    // INI line.
    QTest::newRow("one: semicolon, equals") << QList<qint64>{(59 << 8) | 61};
    // The two low bytes, 0xc8 and 0xff, lie outside ASCII.
    QTest::newRow("one: high bytes") << QList<qint64>{0xc8ff};
    QTest::newRow("one: zero") << QList<qint64>{0};
    QTest::newRow("one: negative") << QList<qint64>{-1};
    QTest::newRow("one: largest") << QList<qint64>{std::numeric_limits<qint64>::max()};
    // From two elements on, QSettings writes a plain comma list, "3000, 5173", instead of one
    // serialized value.
    QTest::newRow("two") << QList<qint64>{3000, 5173};
    QTest::newRow("many") << QList<qint64>{1, 80, 443, 3000, 5173, 8080, 65535};
}

// For a new file our writer writes the bytes QSettings writes, so QSettings (and the versions
// that read through it) read ours, and our reader reads everything QSettings wrote.
void Tst_storedsettings::writesWhatQSettingsWrites()
{
    QFETCH(QList<qint64>, ports);
    // The row's tag names the file, so tags must differ: QSettings would otherwise start from an
    // earlier row's file and not from a new one.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".ini");
    {
        // The inner scope matters: the destructor of QSettings writes pending changes to disk, and
        // the file is read right after it.
        QSettings qt(path, QSettings::IniFormat);
        QVariantList array;
        // Appended as qint64, the element keeps its 64-bit type, which becomes part of the bytes
        // when a list of one is serialized.
        for (qint64 port : ports)
            array.append(port);
        qt.setValue("sortOrder", "uptime");
        qt.setValue("pinnedPorts", array);
        qt.setValue("autoRefresh", false);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray qtBytes = file.readAll();

    // A set has no order, while the rows list their ports ascending. The byte comparison therefore
    // also requires encodePinnedPorts to put them in ascending order.
    const QSet<qint64> set(ports.begin(), ports.end());
    // QMap does not keep the order of this list, so the order of the lines in the text is up to
    // withValues.
    const QMap<QString, QByteArray> values{
        {"sortOrder", "uptime"},
        {"pinnedPorts", StoredSettings::encodePinnedPorts(set)},
        {"autoRefresh", StoredSettings::encodeBool(false)},
    };
    // The empty first argument is the file's present text, that is, no file yet.
    QCOMPARE(StoredSettings::withValues({}, values), qtBytes);

    const Document read = parse(qtBytes);
    QVERIFY(read.isIni);
    QVERIFY(read.onlyOurs);
    // For the row "none" this expects a set that is present and empty, not an unset optional.
    QCOMPARE(read.values.pinnedPorts, std::optional<QSet<qint64>>(set));
    QCOMPARE(read.values.sortOrder, std::optional<QString>("uptime"));
    QCOMPARE(read.values.autoRefresh, std::optional<bool>(false));
}

void Tst_storedsettings::readsForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<QSet<qint64>>>("ports");
    QTest::addColumn<std::optional<QString>>("order");
    QTest::addColumn<std::optional<bool>>("autoRefresh");
    using Ports = std::optional<QSet<qint64>>;
    const Ports none;
    const std::optional<QString> noOrder;
    const std::optional<bool> noSwitch;

    QTest::newRow("empty") << QByteArray() << none << noOrder << noSwitch;
    // Keys before any section header count as [General], and blanks around keys, values and
    // elements are dropped, as is the "\r".
    QTest::newRow("no section, spaces, CRLF")
        << QByteArray(" pinnedPorts = 3000 ,  5173 \r\nsortOrder= name\r\n") << Ports({3000, 5173})
        << std::optional<QString>("name") << noSwitch;
    QTest::newRow("quoted elements") << QByteArray("[General]\npinnedPorts=\"3000\", \"5173\"\n")
                                     << Ports({3000, 5173}) << noOrder << noSwitch;
    // The later line replaces the earlier one: the result is 3 and 4, not the union of all four.
    QTest::newRow("lower-case general, later line wins")
        << QByteArray("[general]\npinnedPorts=1, 2\npinnedPorts=3, 4\n") << Ports({3, 4}) << noOrder
        << noSwitch;
    // QSettings stores a list of one in serialized form, so a bare 3000 is a single value and
    // gives no pins.
    QTest::newRow("one plain number is no array")
        << QByteArray("[General]\npinnedPorts=3000\n") << none << noOrder << noSwitch;
    QTest::newRow("one bad element discards all")
        << QByteArray("[General]\npinnedPorts=3000, x\n") << none << noOrder << noSwitch;
    // The comma at the end opens a second element, which is empty and so not a number.
    QTest::newRow("an empty element discards all")
        << QByteArray("[General]\npinnedPorts=3000,\n") << none << noOrder << noSwitch;
    QTest::newRow("no pins") << QByteArray("[General]\npinnedPorts=@Invalid()\n")
                             << Ports(QSet<qint64>{}) << noOrder << noSwitch;
    // The doubled backslashes put the escapes themselves into the text, for the parser to decode.
    // The last four bytes are then 00 00 14 35, which is 0x1435 or 5173.
    QTest::newRow("one pin as an int")
        << QByteArray("[General]\npinnedPorts=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0"
                      "\\x14\\x35)\n")
        << Ports({5173}) << noOrder << noSwitch;
    // What made Qt's deserialiser ask for gigabytes: a list claiming 2^31 elements, a byte
    // array claiming 2 GiB. Neither is read, and neither costs anything.
    QTest::newRow("a list that lies about its size")
        << QByteArray(
               "[General]\npinnedPorts=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff\\0\\0\\0\\x4"
               "\\0\\0\\0\\0\\0\\0\\x14\\x35)\n")
        << none << noOrder << noSwitch;
    QTest::newRow("a huge byte array")
        << QByteArray("[General]\npinnedPorts=@Variant(\\0\\0\\0\\f\\x7f\\xff\\xff\\xff)\n") << none
        << noOrder << noSwitch;
    QTest::newRow("an element of another type")
        << QByteArray(
               "[General]\npinnedPorts=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\n\\0\\0\\0"
               "\\x2\\0\\x31)\n")
        << none << noOrder << noSwitch;
    // The same bytes as the valid int pin above, with one zero byte added: a value has to be used
    // up exactly.
    QTest::newRow("trailing bytes")
        << QByteArray("[General]\npinnedPorts=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0"
                      "\\x14\\x35\\0)\n")
        << none << noOrder << noSwitch;
    QTest::newRow("typed elements of a list")
        << QByteArray("[General]\npinnedPorts=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1), 3000\n") << none
        << noOrder << noSwitch;
    QTest::newRow("typed sort order")
        << QByteArray("[General]\nsortOrder=@Variant(\\0\\0\\0\\x1\\x1)\n") << none << noOrder
        << noSwitch;
    // A leading "@" marks a typed value, so text that starts with one is stored with the "@"
    // doubled.
    QTest::newRow("escaped sort order") << QByteArray("[General]\nsortOrder=@@name\n") << none
                                        << std::optional<QString>("@name") << noSwitch;
    QTest::newRow("ours in another section")
        << QByteArray("[Other]\npinnedPorts=1, 2\nsortOrder=name\nautoRefresh=false\n") << none
        << noOrder << noSwitch;
    QTest::newRow("switch off") << QByteArray("[General]\nautoRefresh=false\n") << none << noOrder
                                << std::optional<bool>(false);
    QTest::newRow("switch off, capitals and zero") << QByteArray("[General]\nautoRefresh=FALSE\n")
                                                   << none << noOrder << std::optional<bool>(false);
    QTest::newRow("switch: any other text is on") << QByteArray("[General]\nautoRefresh=yes\n")
                                                  << none << noOrder << std::optional<bool>(true);
    // For the switch @Invalid() is a value, false, just as it is an empty set for the pins; it
    // does not leave the field unset.
    QTest::newRow("switch: invalid is off") << QByteArray("[General]\nautoRefresh=@Invalid()\n")
                                            << none << noOrder << std::optional<bool>(false);
    // The line without "=" spoils the whole text, so even the well-formed sortOrder above it is
    // not reported.
    QTest::newRow("not INI: nothing read")
        << QByteArray("[General]\nsortOrder=name\nmy notes\n") << none << noOrder << noSwitch;
}

void Tst_storedsettings::readsForms()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<QSet<qint64>>, ports);
    QFETCH(std::optional<QString>, order);
    QFETCH(std::optional<bool>, autoRefresh);
    const Document read = parse(text);
    QCOMPARE(read.values.pinnedPorts, ports);
    QCOMPARE(read.values.sortOrder, order);
    QCOMPARE(read.values.autoRefresh, autoRefresh);
}

void Tst_storedsettings::keepsOtherLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("nothing yet") << QByteArray() << QByteArray("[General]\nsortOrder=name\n");
    // The later line wins on reading, so a leftover "sortOrder=uptime" would override the new
    // value.
    QTest::newRow("ours replaced in place, a repeat dropped")
        << QByteArray("[General]\nautoRefresh=true\nsortOrder=port\nsortOrder=uptime\n")
        << QByteArray("[General]\nautoRefresh=true\nsortOrder=name\n");
    // The new key goes after the last entry of [General] and before the blank line, so it stays
    // out of the next section.
    QTest::newRow("another program's lines stay")
        << QByteArray("; mine\n[General]\nwindow=big\n\n[remote \"origin\"]\nurl = x\n")
        << QByteArray("; mine\n[General]\nwindow=big\nsortOrder=name\n\n[remote \"origin\"]\n"
                      "url = x\n");
    // The new section goes in front, and the old text keeps its missing final line end.
    QTest::newRow("no root yet")
        << QByteArray("[remote \"origin\"]\nurl = x")
        << QByteArray("[General]\nsortOrder=name\n\n[remote \"origin\"]\nurl = x");
    // The line end has to be added first, or the text would run on as
    // "autoRefresh=falsesortOrder=name".
    QTest::newRow("last line without an end")
        << QByteArray("[General]\nautoRefresh=false")
        << QByteArray("[General]\nautoRefresh=false\nsortOrder=name\n");
}

void Tst_storedsettings::keepsOtherLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // Only sortOrder is passed, so the autoRefresh lines in the table also show that keys of ours
    // without a new value stay.
    const QByteArray written = StoredSettings::withValues(before, {{"sortOrder", "name"}});
    QCOMPARE(written, after);
    QCOMPARE(parse(written).values.sortOrder, std::optional<QString>("name"));
}

void Tst_storedsettings::whoseKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isIni");
    QTest::addColumn<bool>("onlyOurs");
    // Text with no keys has no foreign ones either, so both answers are true.
    QTest::newRow("empty") << QByteArray() << true << true;
    QTest::newRow("ours, with comments")
        << QByteArray("# kept in my dotfiles\n[General]\nsortOrder=name\npinnedPorts=1, 2\n")
        << true << true;
    // Being INI and being ours are separate answers: indented keys and quoted section names parse
    // well, but the keys are foreign.
    QTest::newRow("a git config")
        << QByteArray("[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@host:x\n") << true
        << false;
    QTest::newRow("a GTK settings.ini")
        << QByteArray("[Settings]\ngtk-theme-name=Adwaita\n") << true << false;
    // One foreign key is enough to make onlyOurs false, even inside [General].
    QTest::newRow("a foreign key beside ours")
        << QByteArray("[General]\nsortOrder=name\ntheme=dark\n") << true << false;
    QTest::newRow("notes") << QByteArray("my notes\n") << false << false;
    QTest::newRow("an open section") << QByteArray("[General\nsortOrder=name\n") << false << false;
}

// Whether a file is settings at all, and whether it is only ours (a link to it may be written).
void Tst_storedsettings::whoseKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, isIni);
    QFETCH(bool, onlyOurs);
    const Document read = parse(text);
    QCOMPARE(read.isIni, isIni);
    QCOMPARE(read.onlyOurs, onlyOurs);
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(Tst_storedsettings)
#include "tst_storedsettings.moc"
