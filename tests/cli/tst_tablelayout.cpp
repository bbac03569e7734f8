/*
 * Renders made-up services through Output::table() and calls the TableLayout helpers directly,
 * checking widths in terminal cells and not in characters. Most tests are driven by rows from the
 * matching _data() function. service() fills in the same pid pattern, statistics and health each
 * time, so port, name and folder are what change the column widths. A width of 0 stands for output
 * that is not a terminal, where nothing is cut.
 */
#include "cli/Output.h"
#include "cli/TableLayout.h"

#include <QtTest>

namespace {

Service service(qint64 port, const QString &name, const QString &folder)
{
    Service s;
    // Keeps the pid five digits wide whatever the port: 5173 gives 40173 and 3000 gives 40000. The
    // width of the PID column is thus the same in each test.
    s.pid = 40000 + static_cast<qint32>(port % 1000);
    s.port = port;
    s.command = QStringLiteral("node");
    s.displayName = name;
    s.folderPath = folder;
    s.framework = Framework::vite;
    s.stats = ProcessStats{7505, 12.5, 120.0};
    // Shown as "Online 12 ms" in the STATUS column, 12 cells wide; several tests look for that
    // text.
    s.health = Health::healthy(200, 12);
    s.addresses = {QStringLiteral("127.0.0.1")};
    return s;
}

// 45 cells long, so FOLDER is by far the widest column and the first to be shortened.
const QString longFolder = QStringLiteral("/srv/projects/customer-portal/apps/shop-front");

QStringList headerOf(const QString &table)
{
    // The padding between titles is dropped with the empty parts. This gives one entry per column
    // because no title contains a space.
    return table.section(u'\n', 0, 0).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// Fitting the table to a terminal: which columns stay, and that every line fits.
class Tst_tablelayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // No setlocale(): quillmarctl sets none either, and its widths must not depend on it.
    void columnsForWidth_data();
    void columnsForWidth();
    void elideMiddle_data();
    void elideMiddle();
    void displayWidth_data();
    void displayWidth();
    void elideRight_data();
    void elideRight();
    void withFewMarks_data();
    void withFewMarks();
    void longNamesOnATerminal_data();
    void longNamesOnATerminal();
    void overflowingRowsAreCounted();
    void colourOnlyWhenAsked();
};

void Tst_tablelayout::columnsForWidth_data()
{
    QTest::addColumn<qsizetype>("width");
    QTest::addColumn<QList<Service>>("rows");
    QTest::addColumn<bool>("probed");
    QTest::addColumn<QStringList>("columns");
    // Whether an ellipsis is expected in the table. It is false both when the folder is whole and
    // when its column is gone.
    QTest::addColumn<bool>("folderElided");

    const QStringList all{"PORT",   "ADDRESS", "PID", "NAME", "FRAMEWORK",
                          "FOLDER", "UPTIME",  "CPU", "MEM",  "STATUS"};
    QStringList withoutAddress = all;
    withoutAddress.removeOne("ADDRESS");
    const QList<Service> longRows{service(5173, "Shop Front", longFolder),
                                  service(8080, "api", "/srv/api")};
    const QList<Service> shortRows{service(5173, "Shop Front", "~/shop"),
                                   service(8080, "api", "~/api")};
    // Four characters that take eight cells, which sets this row apart from the Latin names above.
    const QList<Service> wideName{service(3000, "\u5546\u5e97\u524d\u53f0", longFolder)};

    QTest::newRow("not a terminal: everything, whole")
        << qsizetype(0) << longRows << true << all << false;
    QTest::newRow("wide terminal: everything, whole")
        << qsizetype(200) << longRows << true << all << false;
    QTest::newRow("100 columns: the folder shrinks first")
        << qsizetype(100) << longRows << true << all << true;
    // From here the rows get narrower and record the order in which columns give way: ADDRESS,
    // MEM, CPU, UPTIME, FOLDER, and then PID and FRAMEWORK.
    QTest::newRow("88 columns: the address goes first")
        << qsizetype(88) << longRows << true << withoutAddress << true;
    QTest::newRow("80 columns: memory goes")
        << qsizetype(80) << longRows << true
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "UPTIME", "CPU", "STATUS"}
        << true;
    QTest::newRow("72 columns: then CPU")
        << qsizetype(72) << longRows << true
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "UPTIME", "STATUS"} << true;
    QTest::newRow("65 columns: then uptime")
        << qsizetype(65) << longRows << true
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "STATUS"} << true;
    QTest::newRow("50 columns: then the folder, before the framework")
        << qsizetype(50) << longRows << true
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "STATUS"} << false;
    // PORT, PID, NAME and STATUS would take 4 + 5 + 10 + 12 cells and three gaps of two, 37 in
    // total, one more than there is. So PID goes along with FRAMEWORK.
    QTest::newRow("36 columns: port, name and status")
        << qsizetype(36) << longRows << true << QStringList{"PORT", "NAME", "STATUS"} << false;
    QTest::newRow("too narrow for the three: they stay whole")
        << qsizetype(20) << longRows << true << QStringList{"PORT", "NAME", "STATUS"} << false;
    QTest::newRow("90 columns, short folders: everything fits")
        << qsizetype(90) << shortRows << true << all << false;
    QTest::newRow("not probed: no status, so more room")
        << qsizetype(60) << longRows << false
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "UPTIME"} << true;
    // The five columns take 4 + 5 + 8 + 9 + 12 cells and four gaps of two, 46 in total. After one
    // more gap, 10 cells remain for FOLDER, which is too few. Counting the name as four cells
    // would leave 14.
    QTest::newRow("wide characters count twice")
        << qsizetype(58) << wideName << true
        << QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "STATUS"} << false;
}

void Tst_tablelayout::columnsForWidth()
{
    QFETCH(qsizetype, width);
    QFETCH(QList<Service>, rows);
    QFETCH(bool, probed);
    QFETCH(QStringList, columns);
    QFETCH(bool, folderElided);

    Output::Options options;
    options.probed = probed;
    options.width = width;
    const QString table = Output::table(rows, options);
    QCOMPARE(headerOf(table), columns);
    // Works as a test for the folder alone because the names in these rows are short enough to
    // stay whole and no line limit is set, so nothing else brings in an ellipsis.
    QCOMPARE(table.contains(u'\u2026'), folderElided);

    const QStringList lines = table.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows.size() + 1);
    // PORT takes 4 cells, "Shop Front" 10 and "Online 12 ms" 12; with two gaps of two that makes
    // 30. At width 20 the lines are expected to overflow, so they are not measured.
    const bool fits = width >= 30; // the narrowest the three whole columns take
    for (const QString &line : lines) {
        if (width > 0 && fits)
            QVERIFY2(TableLayout::displayWidth(line) <= width, qPrintable(line));
        // The whole columns show their whole values.
        for (const Service &s : std::as_const(rows)) {
            // The header starts with PORT and matches no service. The comparison binds tighter
            // than &&, so the status text must be present when probed and absent otherwise.
            if (line.startsWith(QString::number(s.port)))
                QVERIFY(line.contains(s.displayName) && line.contains("Online 12 ms") == probed);
        }
    }
    if (!folderElided && columns.contains("FOLDER"))
        QVERIFY(table.contains(*rows.first().prettyFolder()));
}

void Tst_tablelayout::elideMiddle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("width");
    QTest::addColumn<QString>("elided");
    QTest::newRow("fits") << "~/shop" << qsizetype(6) << "~/shop";
    // The ellipsis takes one of the 12 cells. The other 11 are split into 5 for the start,
    // "/srv/", and 6 for the end, "-front".
    QTest::newRow("middle goes, the end keeps more")
        << "/srv/projects/shop-front" << qsizetype(12) << "/srv/\u2026-front";
    // Five cells remain beside the ellipsis, 2 for the start and 3 for the end. A two-cell
    // character after "/" would need 3, and one before "/x" would need 4, so both are left out and
    // the result takes 4 cells, not 6.
    QTest::newRow("wide characters never split")
        << "/\u5546\u5e97/\u524d\u53f0/x" << qsizetype(6) << "/\u2026/x";
    QTest::newRow("no room") << "/srv" << qsizetype(0) << "";
}

void Tst_tablelayout::elideMiddle()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, width);
    QFETCH(QString, elided);
    QCOMPARE(TableLayout::elideMiddle(text, width), elided);
    // The result equals `elided` by now, so this checks the expected texts against their own width
    // as well.
    QVERIFY(TableLayout::displayWidth(elided) <= width);
}

void Tst_tablelayout::displayWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("cells");
    QTest::newRow("ASCII") << "vite" << qsizetype(4);
    QTest::newRow("accented, precomposed") << "caf\u00e9" << qsizetype(4);
    // Five characters in the string but four cells, as the combining accent takes none; the
    // precomposed form above must give the same width.
    QTest::newRow("accented, combining") << "cafe\u0301" << qsizetype(4);
    QTest::newRow("CJK") << "\u5546\u5e97" << qsizetype(4);
    QTest::newRow("Hangul syllables") << "\ud55c\uae00" << qsizetype(4);
    QTest::newRow("fullwidth Latin") << "\uff21\uff22" << qsizetype(4);
    // The emoji lies beyond the BMP and is stored as two UTF-16 units, but counts as one character
    // of two cells: 2 + 1 + 2 = 5.
    QTest::newRow("emoji") << "\U0001F680 go" << qsizetype(5);
    QTest::newRow("empty") << "" << qsizetype(0);
    // This row and the next start with plain ASCII, so a width taken from the beginning of the
    // text alone would be wrong: 5 + 2 = 7 here, and 13 characters less one mark = 12 below.
    QTest::newRow("ASCII, one wide character last") << "shop-\u5e97" << qsizetype(7);
    QTest::newRow("ASCII, a combining mark last") << "cafe\u0301 au lait" << qsizetype(12);
}

void Tst_tablelayout::displayWidth()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, cells);
    QCOMPARE(TableLayout::displayWidth(text), cells);
}

void Tst_tablelayout::elideRight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("width");
    QTest::addColumn<QString>("elided");
    QTest::newRow("fits") << "shop-front" << qsizetype(10) << "shop-front";
    QTest::newRow("the end goes") << "shop-front" << qsizetype(6) << "shop-\u2026";
    // Two characters and the ellipsis take 5 of the 6 cells. A third character would make it 7, so
    // one cell stays unused.
    QTest::newRow("wide characters never split")
        << "\u5546\u5e97\u524d\u53f0" << qsizetype(6) << "\u5546\u5e97\u2026";
    QTest::newRow("no room") << "shop" << qsizetype(0) << "";
}

void Tst_tablelayout::elideRight()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, width);
    QFETCH(QString, elided);
    QCOMPARE(TableLayout::elideRight(text, width), elided);
    QVERIFY(TableLayout::displayWidth(elided) <= width);
}

void Tst_tablelayout::withFewMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::newRow("no marks") << "shop"
                              << "shop";
    QTest::newRow("Vietnamese: two marks stay") << "e\u0323\u0302t"
                                                << "e\u0323\u0302t";
    QTest::newRow("a keycap: VS16 and the enclosing mark stay") << "1\ufe0f\u20e3"
                                                                << "1\ufe0f\u20e3";
    // At most two marks stay on a character, and the first two are the ones kept. The "b" after
    // them must survive.
    QTest::newRow("500 stacked on one letter") << "a" + QString(500, QChar(0x0301)) + "b"
                                               << "a\u0301\u0301b";
    QTest::newRow("counted on each character") << "a\u0301\u0302\u0303b\u0301\u0302\u0303"
                                               << "a\u0301\u0302b\u0301\u0302";
    // Each of these characters takes two UTF-16 units, so marks have to be recognised and counted
    // by code point. Three marks become two, and no surrogate pair is torn apart.
    QTest::newRow("beyond the BMP") << "\U0001D11E\U0001D165\U0001D165\U0001D165"
                                    << "\U0001D11E\U0001D165\U0001D165";
}

void Tst_tablelayout::withFewMarks()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QCOMPARE(TableLayout::withFewMarks(text), kept);
}

void Tst_tablelayout::longNamesOnATerminal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // what the terminal's NAME column starts with
    QTest::newRow("5,000 characters") << QString(5000, u'n') << QString(39, u'n') + u'\u2026';
    // 19 characters take 38 cells and the ellipsis one, 39 in total. A twentieth would bring it to
    // 41, over the limit of 40.
    QTest::newRow("wide characters")
        << QString(3000, QChar(0x5546)) << QString(19, QChar(0x5546)) + u'\u2026';
    // Only four cells wide once the marks are thinned out, so this name is not cut and gets no
    // ellipsis.
    QTest::newRow("500 combining accents")
        << "Ze" + QString(500, QChar(0x0301)) + "ro" << QStringLiteral("Ze\u0301\u0301ro");
}

// A name of any length on a 120-column terminal: every column stays (but ADDRESS), NAME is cut at
// 40 cells; piped, the name is printed whole.
void Tst_tablelayout::longNamesOnATerminal()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QList<Service> rows{service(3000, name, longFolder), service(3001, "api", "~/api")};
    Output::Options options;
    options.probed = true;
    options.width = 120;
    const QString table = Output::table(rows, options);
    // ADDRESS, the first column to go, gives way to a name of 40 cells.
    QStringList header = headerOf(table);
    // removeOne() does nothing when the column is already gone. The name with the accents is short
    // enough for ADDRESS to stay, so one expected list serves both cases.
    header.removeOne(QStringLiteral("ADDRESS"));
    QCOMPARE(header, (QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "UPTIME", "CPU",
                                  "MEM", "STATUS"}));
    const QStringList lines = table.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines)
        QVERIFY2(TableLayout::displayWidth(line) <= 120, qPrintable(line));
    // The position of the title in the header is used as a character offset into the row. That
    // holds because the columns before NAME contain plain ASCII, one cell per character.
    const qsizetype nameAt = lines.first().indexOf(QStringLiteral("NAME"));
    QVERIFY2(lines.at(1).mid(nameAt).startsWith(shown), qPrintable(lines.at(1)));
    QVERIFY(lines.at(1).contains(QStringLiteral("Online 12 ms")));
    QVERIFY(lines.at(2).contains(QStringLiteral("Online 12 ms")));

    options.width = 0;
    // The full name is expected here, including all 500 accents: without a terminal width, neither
    // the cut nor the thinning of marks applies.
    QVERIFY(Output::table(rows, options).contains(name));
}

void Tst_tablelayout::overflowingRowsAreCounted()
{
    QList<Service> rows;
    for (qint64 port = 3000; port < 3030; ++port)
        rows << service(port, "app", "~/app");
    Output::Options options;
    options.pinned = {3000};
    options.lines = 10;
    const QStringList lines = Output::table(rows, options).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    QVERIFY(lines.first().contains("PORT"));
    // Of the 10 lines, the header, this count and the footer take three, which leaves 7 of the 30
    // services: 30 - 7 = 23.
    QCOMPARE(lines.at(8), QStringLiteral("\u2026 23 more"));
    QCOMPARE(lines.at(9), QStringLiteral("* pinned"));

    // Header, 30 services and footer need 32 lines.
    options.lines = 40; // room for all: nothing counted
    QVERIFY(!Output::table(rows, options).contains(u'\u2026'));
}

void Tst_tablelayout::colourOnlyWhenAsked()
{
    QList<Service> rows{service(5173, "web", "~/web"), service(5432, "db", "~")};
    // Gives the second row the other status, so that both colours appear in one table.
    rows[1].health = Health::unreachable();
    Output::Options options;
    options.probed = true;
    QVERIFY(!Output::table(rows, options).contains(u'\x1b'));
    options.colour = true;
    const QString coloured = Output::table(rows, options);
    // The escape sequence sets a 24-bit foreground colour and "\x1b[0m" resets it. The reset has
    // to follow the text directly, so padding after the status would not be coloured.
    QVERIFY(coloured.contains("\x1b[38;2;34;197;94mOnline 12 ms\x1b[0m"));
    QVERIFY(coloured.contains("\x1b[38;2;244;63;94mOffline\x1b[0m"));
}

QTEST_GUILESS_MAIN(Tst_tablelayout)
#include "tst_tablelayout.moc"
