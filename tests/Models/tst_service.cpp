/*
 * Checks the value types behind a listed service: the id, address and folder text of Service, the
 * uptime and memory text of ProcessStats, and equality and hashing of these and Health. Most tests
 * start from sampleService() and change a single field, so a failure points at that field. Folder
 * tests depend on the process-wide HOME variable, which HomeOverride changes for one scope and
 * then restores. The toString specializations make failed comparisons readable.
 */
#include "Models/Service.h"

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <unordered_set>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace QTest {
template<>
char *toString(const std::optional<QString> &text)
{
    // The quotes let a failure message tell an empty string from an absent one, which prints as
    // nullopt without quotes.
    return qstrdup(text ? qPrintable(u'"' + *text + u'"') : "nullopt");
}
template<>
char *toString(const ProcessStats &stats)
{
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, %3}")
                                  .arg(stats.uptimeSeconds)
                                  .arg(stats.cpuPercent)
                                  .arg(stats.memoryMB)));
}
// Prints state, status and milliseconds together, because two healthy values can differ in the
// numbers alone.
template<>
char *toString(const Health &health)
{
    return qstrdup(qPrintable(QStringLiteral("%1(%2, %3)")
                                  .arg(health.stateName())
                                  .arg(health.status())
                                  .arg(health.ms())));
}
} // namespace QTest

namespace {

// The fields are filled by position, so this list has to follow the member order of Service.
// Folder, stats and start time are all present, which lets the equality rows reset them or write
// through them.
Service sampleService()
{
    return Service{4242,
                   3000,
                   QStringLiteral("node"),
                   QStringLiteral("/home/dev/shop"),
                   QStringLiteral("Shop"),
                   Framework::next,
                   Health::unknown(),
                   ProcessStats{754, 1.5, 212.3},
                   quint64(123456),
                   {},
                   std::nullopt,
                   QString()};
}

// Sets HOME (or unsets it) for one scope and puts the previous value back.
class HomeOverride
{
public:
    // The members are initialised before the body runs, so they record the old state before HOME
    // changes. An absent argument unsets the variable, while an empty array sets it to empty.
    explicit HomeOverride(const std::optional<QByteArray> &home)
        : m_hadHome(qEnvironmentVariableIsSet("HOME")), m_previous(qgetenv("HOME"))
    {
        if (home)
            qputenv("HOME", *home);
        else
            qunsetenv("HOME");
    }
    // Runs on early returns too, so a failed QCOMPARE, which returns from the test function, does
    // not leave a changed HOME to later tests.
    ~HomeOverride()
    {
        if (m_hadHome)
            qputenv("HOME", m_previous);
        else
            qunsetenv("HOME");
    }
    // A copy would restore HOME a second time, at the end of its own scope.
    HomeOverride(const HomeOverride &) = delete;
    HomeOverride &operator=(const HomeOverride &) = delete;

private:
    // Needed beside m_previous because qgetenv gives an empty array both for an unset variable and
    // for an empty one.
    bool m_hadHome;
    QByteArray m_previous;
};

} // namespace

class Tst_service : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void id_data();
    void id();
    void url_data();
    void url();
    void prettyFolder_data();
    void prettyFolder();
    void prettyFolderFollowsHome();
    void insideHome_data();
    void insideHome();
    void homeWithoutHomeVariable_data();
    void homeWithoutHomeVariable();
    void uptimeText_data();
    void uptimeText();
    void memoryText_data();
    void memoryText();
    void memoryTextIgnoresLocale();
    void serviceEquality_data();
    void serviceEquality();
    void serviceAsHashKey();
    void healthEquality();
    void statsSignedZero();
};

void Tst_service::id_data()
{
    QTest::addColumn<qint32>("pid");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("id");

    // QFETCH needs the exact column type: a plain 1 is already a qint32, but the port has to be
    // written as qint64.
    QTest::newRow("pid 1 on port 80") << 1 << qint64(80) << "1-80";
    QTest::newRow("4242 on 3000") << 4242 << qint64(3000) << "4242-3000";
    // This row and the next change one half of the id each, showing that neither the pid nor the
    // port alone identifies a service.
    QTest::newRow("same process, other port") << 4242 << qint64(3001) << "4242-3001";
    QTest::newRow("other process, same port") << 4243 << qint64(3000) << "4243-3000";
    QTest::newRow("largest values")
        << std::numeric_limits<qint32>::max() << qint64(65535) << "2147483647-65535";
}

void Tst_service::id()
{
    QFETCH(qint32, pid);
    QFETCH(qint64, port);
    QFETCH(QString, id);
    Service service = sampleService();
    service.pid = pid;
    service.port = port;
    QCOMPARE(service.id(), id);
}

void Tst_service::url_data()
{
    QTest::addColumn<qint64>("port");
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QString>("text");

    // 80 is the default port of http, yet the address must still spell it out; the same holds for
    // 443 over https below.
    QTest::newRow("80 is kept explicit")
        << qint64(80) << Protocol::unknown << "http://localhost:80";
    QTest::newRow("0") << qint64(0) << Protocol::unknown << "http://localhost:0";
    QTest::newRow("3000") << qint64(3000) << Protocol::http << "http://localhost:3000";
    QTest::newRow("65535") << qint64(65535) << Protocol::unknown << "http://localhost:65535";
    QTest::newRow("a TLS socket") << qint64(5173) << Protocol::https << "https://localhost:5173";
    QTest::newRow("443 over TLS kept explicit")
        << qint64(443) << Protocol::https << "https://localhost:443";
    // A socket known to speak neither protocol still gets an address, with the same http scheme as
    // an unknown one.
    QTest::newRow("neither: still the http address")
        << qint64(6379) << Protocol::neither << "http://localhost:6379";
}

void Tst_service::url()
{
    QFETCH(qint64, port);
    QFETCH(Protocol, protocol);
    QFETCH(QString, text);
    Service service = sampleService();
    service.port = port;
    service.protocol = protocol;
    const QUrl url = service.url();
    QVERIFY(url.isValid());
    QCOMPARE(url.toString(), text);
    // QUrl::port() returns -1 when the address names no port, so this also fails if a default port
    // is dropped.
    QCOMPARE(url.port(), port);
    QCOMPARE(url.host(), QStringLiteral("localhost"));
}

void Tst_service::prettyFolder_data()
{
    // Added to HOME alone and not to the folder, so a row can give HOME a trailing slash while the
    // folder path stays plain.
    QTest::addColumn<QString>("homeSuffix");
    QTest::addColumn<std::optional<QString>>("relativeFolder");
    QTest::addColumn<std::optional<QString>>("expected");

    // Folders starting with "<home>" are placed in the temporary home; others are absolute.
    const auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
    QTest::newRow("equal to home") << "" << text("<home>") << text("~");
    QTest::newRow("directly inside") << "" << text("<home>/shop") << text("~/shop");
    QTest::newRow("deeper inside") << "" << text("<home>/src/a b") << text("~/src/a b");
    QTest::newRow("outside") << "" << text("/srv/www") << text("/srv/www");
    // The path begins with the characters of home but not with home and a slash, so a bare prefix
    // test would wrongly shorten it.
    QTest::newRow("beside home, under a longer name")
        << "" << text("<home>x/proj") << text("<home>x/proj");
    QTest::newRow("HOME with trailing slash") << "/" << text("<home>/shop") << text("~/shop");
    QTest::newRow("absent") << "" << std::optional<QString>() << std::optional<QString>();
}

void Tst_service::prettyFolder()
{
    QFETCH(QString, homeSuffix);
    QFETCH(std::optional<QString>, relativeFolder);
    QFETCH(std::optional<QString>, expected);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const HomeOverride override(QFile::encodeName(home.path() + homeSuffix));
    Service service = sampleService();
    service.folderPath = relativeFolder;
    // The temporary path is not known when the rows are built, so the placeholder is filled in
    // here, in the input and in the expected text alike.
    if (service.folderPath)
        service.folderPath->replace(QStringLiteral("<home>"), home.path());
    if (expected)
        expected->replace(QStringLiteral("<home>"), home.path());
    QCOMPARE(service.prettyFolder(), expected);
}

// The same service is asked twice under different homes. A home remembered from the first call
// would leave the second answer as a full path instead of "~/shop".
void Tst_service::prettyFolderFollowsHome()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    Service service = sampleService();
    service.folderPath = second.path() + QStringLiteral("/shop");
    {
        // The block ends this override before the next one starts, so the second records the
        // original HOME and not the first directory.
        const HomeOverride override(QFile::encodeName(first.path()));
        QCOMPARE(service.prettyFolder(), service.folderPath);
    }
    const HomeOverride override(QFile::encodeName(second.path()));
    QCOMPARE(service.prettyFolder(), std::optional<QString>(QStringLiteral("~/shop")));
}

void Tst_service::insideHome_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("inside");

    QTest::newRow("home itself") << "/home/alice"
                                 << "/home/alice" << true;
    QTest::newRow("below") << "/home/alice/proj"
                           << "/home/alice" << true;
    QTest::newRow("a longer name beside it") << "/home/alicex/proj"
                                             << "/home/alice" << false;
    QTest::newRow("a longer name beside it, alone") << "/home/alicex"
                                                    << "/home/alice" << false;
    QTest::newRow("a shorter name") << "/home/ali"
                                    << "/home/alice" << false;
    QTest::newRow("elsewhere") << "/srv/alice"
                               << "/home/alice" << false;
    // Here home already ends in the slash; adding another before comparing would look for "//" and
    // miss "/srv/www".
    QTest::newRow("home of /: everything") << "/srv/www"
                                           << "/" << true;
    QTest::newRow("no home: nothing") << "/home/alice"
                                      << "" << false;
}

// Tests isInsideHome with home as an argument, then checks that prettyFolder, which takes home
// from the environment, agrees with it.
void Tst_service::insideHome()
{
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(bool, inside);
    QCOMPARE(isInsideHome(path, home), inside);
    // prettyFolder shows "~" exactly for what is inside.
    if (home.isEmpty())
        return;
    // Rows without a home have returned by now: an empty HOME makes the lookup fall back to the
    // passwd entry, so the two functions would be judging different homes.
    const HomeOverride override(QFile::encodeName(home));
    Service service = sampleService();
    service.folderPath = path;
    const QString shown = *service.prettyFolder();
    QCOMPARE(shown.startsWith(u'~'), inside);
    // Turns the shown text back into the path: "~/proj" loses its tilde, joins to
    // "/home/alice//proj", and cleanPath folds the double slash to give "/home/alice/proj".
    if (inside)
        QCOMPARE(QDir::cleanPath(home + u'/' + shown.mid(1)), path);
}

void Tst_service::homeWithoutHomeVariable_data()
{
    QTest::addColumn<std::optional<QByteArray>>("home");
    QTest::newRow("unset") << std::optional<QByteArray>();
    QTest::newRow("empty") << std::optional<QByteArray>("");
}

// Without HOME the passwd entry names the home, not "/" (which holds every folder).
void Tst_service::homeWithoutHomeVariable()
{
    QFETCH(std::optional<QByteArray>, home);
    const struct passwd *entry = ::getpwuid(::getuid());
    // With "/" as home, the outside folder used below would count as inside, so the test could not
    // tell a right fallback from a wrong one.
    if (!entry || !entry->pw_dir || QByteArray(entry->pw_dir) == "/")
        QSKIP("this user's passwd entry names no home of its own");
    // Copied at once, since getpwuid returns storage that a later passwd lookup may overwrite.
    const QString passwdHome = QDir::cleanPath(QFile::decodeName(entry->pw_dir));

    const HomeOverride override(home);
    QCOMPARE(homeDirectoryPath(), passwdHome);
    Service service = sampleService();
    // Would be shown with a tilde if the missing HOME were read as "/".
    service.folderPath = QStringLiteral("/nonexistent-outside/db");
    QCOMPARE(service.prettyFolder(), service.folderPath);
    service.folderPath = passwdHome + QStringLiteral("/shop");
    QCOMPARE(service.prettyFolder(), std::optional<QString>(QStringLiteral("~/shop")));
}

// Rows sit on both sides of each change of unit: 60 seconds, 3600 and 86400. Two units are shown
// from an hour up, one below that.
void Tst_service::uptimeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("negative") << qint64(-5) << "-5s";
    QTest::newRow("0") << qint64(0) << "0s";
    QTest::newRow("59") << qint64(59) << "59s";
    QTest::newRow("60") << qint64(60) << "1m";
    // Rest seconds are cut off, not rounded: 754 / 60 is about 12.57 and gives 12m.
    QTest::newRow("754") << qint64(754) << "12m";
    QTest::newRow("3599") << qint64(3599) << "59m";
    QTest::newRow("3600") << qint64(3600) << "1h 0m";
    QTest::newRow("3661") << qint64(3661) << "1h 1m";
    QTest::newRow("86399") << qint64(86399) << "23h 59m";
    QTest::newRow("86400") << qint64(86400) << "1d 0h";
    // 90061 seconds are 1 day, 1 hour, 1 minute and 1 second; from a day up the minutes are
    // dropped.
    QTest::newRow("86400 + 3661") << qint64(86400 + 3661) << "1d 1h";
    QTest::newRow("two days two hours") << qint64(2 * 86400 + 2 * 3600) << "2d 2h";
    QTest::newRow("a thousand days, no grouping") << qint64(1000 * 86400) << "1000d 0h";
}

void Tst_service::uptimeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE((ProcessStats{seconds, 0.0, 0.0}.uptimeText()), text);
}

void Tst_service::memoryText_data()
{
    QTest::addColumn<double>("megabytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "0 MB";
    QTest::newRow("212.3") << 212.3 << "212 MB";
    // 212.5 lies exactly between two whole numbers and goes to the even one, where rounding half
    // up would give 213.
    QTest::newRow("212.5 rounds to even as printf does") << 212.5 << "212 MB";
    QTest::newRow("1023.4") << 1023.4 << "1023 MB";
    QTest::newRow("1023.6") << 1023.6 << "1024 MB";
    // The unit is chosen before rounding: 1023.99 is below 1024 and stays in MB, even though it
    // then prints as 1024.
    QTest::newRow("just below 1024") << 1023.99 << "1024 MB";
    QTest::newRow("1024") << 1024.0 << "1.0 GB";
    QTest::newRow("1536") << 1536.0 << "1.5 GB";
    QTest::newRow("2048") << 2048.0 << "2.0 GB";
    // 2304 / 1024 is exactly 2.25, a tie at one decimal, so the even digit 2 wins over 3.
    QTest::newRow("2.25 GB rounds to even as printf does") << 2304.0 << "2.2 GB";
    QTest::newRow("a million GB, no grouping") << 1024.0 * 1e6 << "1000000.0 GB";
}

void Tst_service::memoryText()
{
    QFETCH(double, megabytes);
    QFETCH(QString, text);
    QCOMPARE((ProcessStats{0, 0.0, megabytes}.memoryText()), text);
}

// German writes 1.5 as "1,5" and groups 1000 as "1.000", so either locale leaking into the texts
// would show up in these two values.
void Tst_service::memoryTextIgnoresLocale()
{
    // A comma locale for Qt and, where installed, for the C library as well.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale returns null when the locale is not installed; the test then goes on with the Qt
    // locale alone.
    const bool cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const QString text = ProcessStats{0, 0.0, 1536.0}.memoryText();
    const QString uptime = ProcessStats{1000 * 86400, 0.0, 0.0}.uptimeText();
    if (cLocale)
        std::setlocale(LC_NUMERIC, "C");
    // The texts are stored first and compared after this reset, because a failing QCOMPARE returns
    // at once and would leave the German default to later tests.
    QLocale::setDefault(previous);
    QCOMPARE(text, QStringLiteral("1.5 GB"));
    QCOMPARE(uptime, QStringLiteral("1000d 0h"));
}

void Tst_service::serviceEquality_data()
{
    QTest::addColumn<Service>("changed");
    QTest::addColumn<bool>("sameId");

    const Service base = sampleService();
    // Copies the sample, applies one change and returns the copy, so each row differs from base in
    // just the field it names.
    const auto with = [&base](auto change) {
        Service service = base;
        change(service);
        return service;
    };
    QTest::newRow("health") << with([](Service &s) { s.health = Health::healthy(200, 3); }) << true;
    QTest::newRow("stats absent") << with([](Service &s) { s.stats.reset(); }) << true;
    QTest::newRow("stats cpu") << with([](Service &s) { s.stats->cpuPercent = 2.0; }) << true;
    QTest::newRow("folder absent") << with([](Service &s) { s.folderPath.reset(); }) << true;
    QTest::newRow("folder absent vs empty")
        << with([](Service &s) { s.folderPath = QString(); }) << true;
    QTest::newRow("display name") << with([](Service &s) {
        s.displayName = QStringLiteral("Shop2");
    }) << true;
    QTest::newRow("framework") << with([](Service &s) { s.framework = Framework::node; }) << true;
    QTest::newRow("command case") << with([](Service &s) { s.command = QStringLiteral("Node"); })
                                  << true;
    // The id is made of pid and port, so this row and the next are the ones where it changes too.
    QTest::newRow("port") << with([](Service &s) { s.port = 3001; }) << false;
    QTest::newRow("pid") << with([](Service &s) { s.pid = 1; }) << false;
    // The same id held by a later process.
    QTest::newRow("start time") << with([](Service &s) { s.startTime = 123457; }) << true;
    QTest::newRow("start time absent") << with([](Service &s) { s.startTime.reset(); }) << true;
}

void Tst_service::serviceEquality()
{
    QFETCH(Service, changed);
    QFETCH(bool, sameId);

    const Service base = sampleService();
    // Equality looks at the whole value: a service with new health or stats keeps its id but must
    // compare unequal, or the change could go unnoticed.
    QVERIFY(base != changed);
    QCOMPARE(base.id() == changed.id(), sameId);
    // Each value stays equal to, and hashes like, its own copy.
    const Service copy = changed;
    QVERIFY(copy == changed);
    // Equal values must hash alike under the same seed, or QHash and QSet would miss them;
    // std::hash has to keep the same rule for the standard containers.
    QCOMPARE(qHash(copy, 7), qHash(changed, 7));
    QCOMPARE(std::hash<Service>()(copy), std::hash<Service>()(changed));
}

void Tst_service::serviceAsHashKey()
{
    const Service unknown = sampleService();
    Service healthy = unknown;
    healthy.health = Health::healthy(200, 12);
    Service unreachable = unknown;
    unreachable.health = Health::unreachable();

    const QList<Service> values{unknown, healthy, unreachable, healthy, unknown};
    const QSet<Service> qset(values.begin(), values.end());
    // Five values go in, but healthy and unknown appear twice, which leaves three. All three share
    // one id, so the keys are told apart by health.
    QCOMPARE(qset.size(), 3);
    const std::unordered_set<Service> stdset(values.begin(), values.end());
    QCOMPARE(stdset.size(), std::size_t(3));
    QVERIFY(stdset.contains(healthy));

    QHash<Service, int> byValue;
    byValue.insert(unknown, 1);
    byValue.insert(healthy, 2);
    // Built anew instead of copied from a key, so the lookup succeeds by value.
    Service lookup = sampleService();
    QCOMPARE(byValue.value(lookup), 1);
    lookup.health = Health::healthy(200, 12);
    QCOMPARE(byValue.value(lookup), 2);
    // One millisecond more makes a different key. Code that stores services as keys cannot find
    // them again after a new probe result.
    lookup.health = Health::healthy(200, 13);
    QVERIFY(!byValue.contains(lookup));
}

void Tst_service::healthEquality()
{
    QCOMPARE(Health(), Health::unknown());
    QVERIFY(Health::healthy(200, 5) == Health::healthy(200, 5));
    QVERIFY(Health::healthy(200, 5) != Health::healthy(200, 6));
    QVERIFY(Health::healthy(200, 5) != Health::healthy(404, 5));
    QVERIFY(Health::unknown() != Health::checking());
    // The state counts as well as the numbers, so a healthy value with zeros is not taken for an
    // unreachable one.
    QVERIFY(Health::unreachable() != Health::healthy(0, 0));
    QCOMPARE(qHash(Health::healthy(200, 5), 3), qHash(Health::healthy(200, 5), 3));
    const QSet<Health> all{Health::healthy(200, 5), Health::healthy(200, 6), Health::unknown(),
                           Health::checking(),      Health::unreachable(),   Health::unknown()};
    // Six values with unknown listed twice leave five.
    QCOMPARE(all.size(), 5);
}

// 0.0 and -0.0 compare equal but have different bits, so a hash taken over the raw bytes would
// break the rule that equal values hash alike.
void Tst_service::statsSignedZero()
{
    const ProcessStats positive{10, 0.0, 0.0};
    const ProcessStats negative{10, -0.0, -0.0};
    QCOMPARE(positive, negative);
    QCOMPARE(qHash(positive, 11), qHash(negative, 11));
    QCOMPARE(std::hash<ProcessStats>()(positive), std::hash<ProcessStats>()(negative));

    Service a = sampleService();
    a.stats = positive;
    Service b = a;
    b.stats = negative;
    // The hash of a service takes in its stats, so the zero rule has to hold at this level too.
    QCOMPARE(qHash(a, 5), qHash(b, 5));
    const std::unordered_set<Service> set{a, b};
    // With differing hashes the set could keep both a and b although they are equal.
    QCOMPARE(set.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(Tst_service)
#include "tst_service.moc"
