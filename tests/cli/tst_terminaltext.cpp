#include "cli/TerminalText.h"

#include <QJsonDocument>
#include <QJsonObject>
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
};

void Tst_terminaltext::sanitized_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("vite") << QStringLiteral("vite");
    QTest::newRow("non-ASCII letters and emoji")
        << QStringLiteral("caf\u00e9 \U0001F680") << QStringLiteral("caf\u00e9 \U0001F680");
    QTest::newRow("escape sequence")
        << QStringLiteral("node\x1b[2J\x1b]0;x\x07") << QStringLiteral("node?[2J?]0;x?");
    QTest::newRow("line breaks and tab")
        << QStringLiteral("a\nb\rc\td") << QStringLiteral("a?b?c?d");
    QTest::newRow("DEL and C1 CSI") << QStringLiteral("a\x7f\u009b31m") << QStringLiteral("a??31m");
    QTest::newRow("right-to-left override")
        << QStringLiteral("evil\u202etxt.exe") << QStringLiteral("evil<U+202E>txt.exe");
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2069")
                              << QStringLiteral("<U+2066>a<U+2069>");
    QTest::newRow("zero-width space, joiner, marks")
        << QStringLiteral("a\u200bb\u200dc\u200e\u200f")
        << QStringLiteral("a<U+200B>b<U+200D>c<U+200E><U+200F>");
    QTest::newRow("line separator and byte-order mark")
        << QStringLiteral("a\u2028b\ufeff") << QStringLiteral("a<U+2028>b<U+FEFF>");
    QTest::newRow("lone surrogates")
        << QString(QChar(0xd800)) + u'x' + QChar(0xdc00) << QStringLiteral("\ufffdx\ufffd");
}

void Tst_terminaltext::sanitized()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString out = TerminalText::sanitized(text);
    QCOMPARE(out, shown);
    QCOMPARE(QString::fromUtf8(out.toUtf8()), out);
}

void Tst_terminaltext::jsonKeepsTheData_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("escape sequence") << QStringLiteral("node\x1b[2J\n");
    QTest::newRow("DEL and C1") << QStringLiteral("a\x7f\u0085\u009b");
    QTest::newRow("bidi and zero-width") << QStringLiteral("x\u202ey\u2067z\u200b");
    QTest::newRow("ordinary non-ASCII") << QStringLiteral("caf\u00e9 \U0001F680");
}

void Tst_terminaltext::jsonKeepsTheData()
{
    QFETCH(QString, text);
    const QByteArray json =
        TerminalText::sanitizedJson(QJsonDocument(QJsonObject{{"name", text}}).toJson());
    const QString decoded = QString::fromUtf8(json);
    for (const QChar c : decoded)
        QVERIFY2(c == u'\n' || !TerminalText::isHidden(c.unicode()), qPrintable(decoded));
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(back.object().value("name").toString(), text);
}

QTEST_GUILESS_MAIN(Tst_terminaltext)
#include "tst_terminaltext.moc"
