/*
 * Feeds names with control, invisible and broken characters to TerminalText and checks what comes
 * out. In plain text a control character becomes "?", an invisible one its code point in angle
 * brackets and a lone surrogate U+FFFD, while the characters that hold an emoji together stay. In
 * JSON nothing may be lost: outside emoji no hidden character may be left in the text, yet parsing
 * it must give back the original name. The last test takes its characters from the system's
 * Unicode data instead of a hand-written list.
 */
#include "cli/TerminalText.h"
#include "Core/VisibleText.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

// What reaches the terminal from names that anyone can choose.
class Tst_terminaltext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitized_data();
    void sanitized();
    void jsonKeepsTheData_data();
    void jsonKeepsTheData();
    void everyDefaultIgnorableIsShown();
};

void Tst_terminaltext::sanitized_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("vite") << QStringLiteral("vite");
    QTest::newRow("non-ASCII letters and emoji")
        << QStringLiteral("caf\u00e9 \U0001F680") << QStringLiteral("caf\u00e9 \U0001F680");
    // Each control character gives one "?", ESC and BEL alike; the printable rest of the sequence
    // stays, now without effect.
    QTest::newRow("escape sequence")
        << QStringLiteral("node\x1b[2J\x1b]0;x\x07") << QStringLiteral("node?[2J?]0;x?");
    QTest::newRow("line breaks and tab")
        << QStringLiteral("a\nb\rc\td") << QStringLiteral("a?b?c?d");
    // U+009B is the one-character form of ESC [, so replacing ESC alone would let this sequence
    // through.
    QTest::newRow("DEL and C1 CSI") << QStringLiteral("a\x7f\u009b31m") << QStringLiteral("a??31m");
    // Left in, the override would draw the rest from right to left, so that the name seems to end
    // in "exe.txt".
    QTest::newRow("right-to-left override")
        << QStringLiteral("evil\u202etxt.exe") << QStringLiteral("evil<U+202E>txt.exe");
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2069")
                              << QStringLiteral("<U+2066>a<U+2069>");
    QTest::newRow("zero-width space, joiner, marks")
        << QStringLiteral("a\u200bb\u200dc\u200e\u200f")
        << QStringLiteral("a<U+200B>b<U+200D>c<U+200E><U+200F>");
    QTest::newRow("line separator and byte-order mark")
        << QStringLiteral("a\u2028b\ufeff") << QStringLiteral("a<U+2028>b<U+FEFF>");
    // The x keeps the halves apart, since D800 directly before DC00 would be a valid pair. They
    // are built from QChar because a literal cannot name a surrogate.
    QTest::newRow("lone surrogates")
        << QString(QChar(0xd800)) + u'x' + QChar(0xdc00) << QStringLiteral("\ufffdx\ufffd");
    // Characters that take no room, beyond the zero-width and bidirectional ones.
    QTest::newRow("soft hyphen, grapheme joiner, Mongolian vowel separator")
        << QStringLiteral("a\u00adb\u034fc\u180ed")
        << QStringLiteral("a<U+00AD>b<U+034F>c<U+180E>d");
    QTest::newRow("Hangul fillers") << QStringLiteral("\u115f\u1160\u3164\uffa0x")
                                    << QStringLiteral("<U+115F><U+1160><U+3164><U+FFA0>x");
    QTest::newRow("variation selectors on letters")
        << QStringLiteral("a\ufe00b\ufe0f\U000E0100c")
        << QStringLiteral("a<U+FE00>b<U+FE0F><U+E0100>c");
    QTest::newRow("tag characters") << QStringLiteral("ok\U000E0041\U000E0042\U000E007F")
                                    << QStringLiteral("ok<U+E0041><U+E0042><U+E007F>");
    QTest::newRow("musical formatting")
        << QStringLiteral("a\U0001D173\U0001D17Ab") << QStringLiteral("a<U+1D173><U+1D17A>b");
    // What makes an emoji stays.
    QTest::newRow("ZWJ sequence with a skin tone")
        << QStringLiteral("dev \U0001F469\U0001F3FD\u200d\U0001F4BB")
        << QStringLiteral("dev \U0001F469\U0001F3FD\u200d\U0001F4BB");
    QTest::newRow("VS16 and a ZWJ: rainbow flag")
        << QStringLiteral("\U0001F3F3\ufe0f\u200d\U0001F308")
        << QStringLiteral("\U0001F3F3\ufe0f\u200d\U0001F308");
    QTest::newRow("VS16 after a text-default emoji")
        << QStringLiteral("I \u2764\ufe0f it") << QStringLiteral("I \u2764\ufe0f it");
    QTest::newRow("keycap") << QStringLiteral("1\ufe0f\u20e3") << QStringLiteral("1\ufe0f\u20e3");
    // Outside one, the same characters show.
    QTest::newRow("ZWJ between letters")
        << QStringLiteral("a\u200db") << QStringLiteral("a<U+200D>b");
    // Both neighbours must be emoji: this row lacks the one after, the next row the one before.
    QTest::newRow("ZWJ after an emoji, before a letter")
        << QStringLiteral("\U0001F680\u200dx") << QStringLiteral("\U0001F680<U+200D>x");
    QTest::newRow("ZWJ before an emoji, after a letter")
        << QStringLiteral("x\u200d\U0001F680") << QStringLiteral("x<U+200D>\U0001F680");
    QTest::newRow("VS16 after a digit, no keycap")
        << QStringLiteral("1\ufe0f") << QStringLiteral("1<U+FE0F>");
    // A joiner stays only right after an emoji and at most one VS16. The second VS16 breaks that,
    // so both it and the joiner show, although an emoji follows.
    QTest::newRow("two VS16, then a ZWJ: only the first stays")
        << QStringLiteral("\u2764\ufe0f\ufe0f\u200d\U0001F525")
        << QStringLiteral("\u2764\ufe0f<U+FE0F><U+200D>\U0001F525");
    QTest::newRow("two VS16 on one emoji")
        << QStringLiteral("\u2764\ufe0f\ufe0f") << QStringLiteral("\u2764\ufe0f<U+FE0F>");
    QTest::newRow("tags after a flag still show")
        << QStringLiteral("\U0001F3F4\U000E0067\U000E007F")
        << QStringLiteral("\U0001F3F4<U+E0067><U+E007F>");
}

void Tst_terminaltext::sanitized()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString out = TerminalText::sanitized(text);
    QCOMPARE(out, shown);
    // A lone surrogate would not survive UTF-8, so this holds only if none is left in the output.
    QCOMPARE(QString::fromUtf8(out.toUtf8()), out);
    // What stays, stays on a second pass: it is shown as it is.
    QCOMPARE(TerminalText::sanitized(out), out);
}

void Tst_terminaltext::jsonKeepsTheData_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("escape sequence") << QStringLiteral("node\x1b[2J\n");
    QTest::newRow("DEL and C1") << QStringLiteral("a\x7f\u0085\u009b");
    QTest::newRow("bidi and zero-width") << QStringLiteral("x\u202ey\u2067z\u200b");
    QTest::newRow("ordinary non-ASCII") << QStringLiteral("caf\u00e9 \U0001F680");
    // A JSON escape holds four hex digits, so U+E0041 has to be written as the surrogate pair DB40
    // DC41.
    QTest::newRow("tag characters, beyond the BMP") << QStringLiteral("a\U000E0041\U000E007F");
    QTest::newRow("Hangul filler and soft hyphen") << QStringLiteral("\u3164x\u00ad");
    QTest::newRow("an emoji ZWJ sequence") << QStringLiteral("\U0001F469\u200d\U0001F4BB");
}

void Tst_terminaltext::jsonKeepsTheData()
{
    QFETCH(QString, text);
    // toJson() indents by default, so its output has line breaks around the members; those are
    // structure, and the loop below allows them.
    const QByteArray json =
        TerminalText::sanitizedJson(QJsonDocument(QJsonObject{{"name", text}}).toJson());
    const QString decoded = QString::fromUtf8(json);
    // Whole code points, not UTF-16 units: a tag character would otherwise be seen as two
    // surrogates, and staysInEmoji() needs the neighbours around index i.
    const QList<char32_t> chars = VisibleText::codePoints(decoded);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        QVERIFY2(chars[i] == u'\n' || !TerminalText::isHidden(chars[i]) ||
                     VisibleText::staysInEmoji(chars, i),
                 qPrintable(decoded));
    }
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(back.object().value("name").toString(), text);
}

// Every Default_Ignorable_Code_Point of the Unicode data the build read, between letters.
void Tst_terminaltext::everyDefaultIgnorableIsShown()
{
    QFile data(QStringLiteral("/usr/share/unicode/DerivedCoreProperties.txt"));
    QVERIFY(data.open(QIODevice::ReadOnly | QIODevice::Text));
    // The first group is the start of a range and the second its end, absent on lines with a
    // single code point, such as 00AD.
    static const QRegularExpression line(
        QStringLiteral("^([0-9A-F]+)(?:\\.\\.([0-9A-F]+))? *; Default_Ignorable_Code_Point\\b"));
    int seen = 0;
    while (!data.atEnd()) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(data.readLine()));
        if (!match.hasMatch())
            continue;
        const uint first = match.captured(1).toUInt(nullptr, 16);
        const uint last = match.hasCaptured(2) ? match.captured(2).toUInt(nullptr, 16) : first;
        // Both ends belong to the range, and seen counts code points rather than lines.
        for (uint c = first; c <= last; ++c, ++seen) {
            // Not QString::fromUcs4(), which drops a leading U+FEFF as a byte-order mark.
            const QString shown = TerminalText::sanitized(
                u'a' + QStringView(QChar::fromUcs4(char32_t(c))).toString() + u'b');
            // At least four digits in upper case: AD becomes 00AD, while E0100 keeps its five.
            QCOMPARE(shown, QStringLiteral("a<U+%1>b")
                                .arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')));
        }
    }
    // Without this the test would pass if the pattern matched no line, as the loop would then
    // check nothing.
    QVERIFY(seen > 4000);
}

QTEST_GUILESS_MAIN(Tst_terminaltext)
#include "tst_terminaltext.moc"
