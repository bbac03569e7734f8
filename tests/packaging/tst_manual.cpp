#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The manual page's commands against the program's own help: the same options for each,
// and each entry a term with its description under it.
class Tst_manual : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commandEntries_data();
    void commandEntries();

private:
    // The command's term line in the manual's COMMANDS section, and the line after it.
    QHash<QString, std::pair<QString, QString>> m_entries;
};

namespace {

QStringList optionsIn(const QString &text)
{
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    QStringList found;
    for (const QRegularExpressionMatch &match : option.globalMatch(text))
        found << match.captured();
    return found;
}

} // namespace

void Tst_manual::initTestCase()
{
    QFile page(QStringLiteral(QUILLMAR_MAN_DIR "/quillmarctl.1.scd"));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(u'\n');
    const qsizetype start = lines.indexOf(QStringLiteral("# COMMANDS"));
    QVERIFY(start >= 0);
    static const QRegularExpression term(QStringLiteral("^\\*([a-z]+)\\*"));
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(u'#'); ++i) {
        const QRegularExpressionMatch match = term.match(lines[i]);
        if (match.hasMatch())
            m_entries.insert(match.captured(1), {lines[i], lines.value(i + 1)});
    }
}

void Tst_manual::commandEntries_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"list", "watch", "stop", "open", "copy", "wait"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

void Tst_manual::commandEntries()
{
    QFETCH(QString, command);
    QVERIFY2(m_entries.contains(command), "no entry in the manual");
    const auto [termLine, next] = m_entries.value(command);
    // scdoc makes a term of a line whose description follows it, indented, at once.
    QVERIFY2(next.startsWith(u'\t'), qPrintable(next));

    QProcess help;
    help.start(QStringLiteral(QUILLMARCTL), {QStringLiteral("help"), command});
    QVERIFY(help.waitForFinished(30000));
    QCOMPARE(help.exitCode(), 0);
    // The synopsis: everything up to the first blank line.
    const QString synopsis =
        QString::fromUtf8(help.readAllStandardOutput()).section(QStringLiteral("\n\n"), 0, 0);
    QCOMPARE(optionsIn(termLine), optionsIn(synopsis));
}

QTEST_GUILESS_MAIN(Tst_manual)
#include "tst_manual.moc"
