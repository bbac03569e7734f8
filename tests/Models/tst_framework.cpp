/*
 * Checks that Framework values and their display names convert both ways, that the list of cases
 * is complete and in enumerator order, and that one accent colour has the expected channels.
 * Lookup by text is exact, so near misses must give no value.
 */
#include "Models/Framework.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<Framework>)

namespace QTest {
template<>
char *toString(const std::optional<Framework> &framework)
{
    // QtTest releases the returned text with delete[], so it has to be a qstrdup copy and not a
    // literal.
    return qstrdup(framework ? qPrintable(Frameworks::rawValue(*framework)) : "nullopt");
}
} // namespace QTest

class Tst_framework : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromRawValue_data();
    void fromRawValue();
    void allCases();
    void rustAccent();
};

void Tst_framework::fromRawValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<Framework>>("expected");

    const std::optional<Framework> none;
    QTest::newRow("Next.js") << "Next.js" << std::optional(Framework::next);
    QTest::newRow("lower case") << "next.js" << none;
    QTest::newRow("without suffix") << "Next" << none;
    QTest::newRow("trailing space") << "Next.js " << none;
    QTest::newRow("Server is generic") << "Server" << std::optional(Framework::generic);
    // The enumerator generic is displayed as "Server", and lookup knows just the display name.
    QTest::newRow("case name is not the display name") << "generic" << none;
    QTest::newRow(".NET") << ".NET" << std::optional(Framework::dotnet);
    QTest::newRow("empty") << "" << none;
}

void Tst_framework::fromRawValue()
{
    QFETCH(QString, text);
    QFETCH(std::optional<Framework>, expected);
    QCOMPARE(Frameworks::fromRawValue(text), expected);
}

void Tst_framework::allCases()
{
    const auto &cases = Frameworks::allCases();
    // Adding or removing a framework means changing this count and the one at the end of the test.
    QCOMPARE(cases.size(), std::size_t(24));
    QCOMPARE(cases.front(), Framework::next);
    QCOMPARE(cases.back(), Framework::generic);

    QSet<QString> rawValues;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Framework framework = cases[i];
        // Declaration order is the enumerator order, and each display name leads back.
        QCOMPARE(static_cast<std::size_t>(framework), i);
        const QString rawValue = Frameworks::rawValue(framework);
        QVERIFY2(!rawValue.isEmpty() && !Frameworks::symbol(framework).isEmpty(),
                 qPrintable(rawValue));
        QCOMPARE(Frameworks::fromRawValue(rawValue), std::optional(framework));
        rawValues.insert(rawValue);
    }
    // A set drops duplicates, so 24 entries prove that no two frameworks share a display name.
    QCOMPARE(rawValues.size(), 24);
}

void Tst_framework::rustAccent()
{
    const Rgb accent = Frameworks::accent(Framework::rust);
    // Channels are fractions of 255: 245 becomes about 0.96.
    QCOMPARE(accent.redF(), 245 / 255.0);
    QCOMPARE(accent.greenF(), 158 / 255.0);
    QCOMPARE(accent.blueF(), 11 / 255.0);
    QCOMPARE(accent.alphaF(), 1.0);
}

QTEST_GUILESS_MAIN(Tst_framework)
#include "tst_framework.moc"
