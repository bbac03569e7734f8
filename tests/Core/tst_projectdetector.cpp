/*
 * Checks how a process's command and folder become a display name and a framework, through
 * ProjectDetector's cleanName, frameworkForCommand and detect. Each test slot reads one row of the
 * table its _data slot built. The tests of detect() that need a folder work on a path inside a new
 * QTemporaryDir, fill it with markers or a package.json where the row asks for them, and compare
 * the whole Result. Fixtures that could block a reader go through detectBounded, which runs the
 * scan on a second thread with a time limit.
 */
#include "Core/ProjectDetector.h"

#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using ProjectDetector::Result;
using namespace std::chrono_literals;

// QTest keeps column values by meta-type, so addColumn and QFETCH need these types declared, ahead
// of their first use.
Q_DECLARE_METATYPE(Framework)
Q_DECLARE_METATYPE(std::optional<QString>)

enum class OddFile
{
    fifo,
    symlinkToFifo,
    device,
    directory,
    // The two limit cases hold the same valid package, padded to sizes one byte apart, so size
    // alone decides between them.
    overLimit,
    atLimit,
    sparseHuge,
    unreadable,
    deeplyNested,
    invalidUtf8,
    invalidJson,
    empty,
    topLevelArray,
    symlinkToFile,
};
Q_DECLARE_METATYPE(OddFile)
Q_DECLARE_METATYPE(Result)

namespace QTest {
// QCOMPARE calls these specialisations to print both sides of a failure and frees the text with
// delete[], so each must return memory from new[], which is what qstrdup gives.
template<>
char *toString(const Framework &framework)
{
    return qstrdup(qPrintable(Frameworks::rawValue(framework)));
}
template<>
char *toString(const Result &result)
{
    // qPrintable points into a temporary that dies at the end of the full expression, so the copy
    // has to be made within it.
    return qstrdup(qPrintable(u'{' + result.name + QStringLiteral(", ") +
                              Frameworks::rawValue(result.framework) + u'}'));
}
template<>
char *toString(const std::optional<QString> &text)
{
    // The added quotes keep an empty string, printed as "", apart from an absent one, printed as
    // nullopt.
    return qstrdup(text ? qPrintable(u'"' + *text + u'"') : "nullopt");
}
} // namespace QTest

namespace {

// A name ending in "/" becomes a folder, any other an empty file; "a/b" lands in folder a.
void createEntries(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + u'/' + entry;
        // mkpath also succeeds when the folder is already there, so an entry of "./" simply
        // ensures that root itself exists.
        if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Opening a file does not create its parents: for "sub/Cargo.toml" the folder sub has to
        // be made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A short write would leave a truncated fixture that fails for the wrong reason. The file is
    // flushed and closed when it goes out of scope, so callers can scan it as soon as this
    // returns.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Blanks after the closing brace are legal JSON, so padding changes the size and not the meaning.
// The size must not be below that of the text passed in.
QByteArray paddedTo(QByteArray json, qint64 size)
{
    json.append(QByteArray(size - json.size(), ' '));
    return json;
}

// Drops, for the calling thread only, the capabilities that let root read any file, so that
// permission bits hold for it as for any user.
bool dropReadAnyFile()
{
    // A pid of 0 means the calling thread. Version 3 of this interface passes each capability set
    // as two 32-bit words, hence an array rather than one struct.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // capset replaces the sets as a whole, so the current ones are read first and only the two
    // effective bits are changed.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // A capability's number gives its word and bit: CAP_DAC_READ_SEARCH is 2, so it is bit 2 of
    // data[0], since 2 / 32 is 0.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// detect() on a worker with a generous bound, so a scan that blocks on an odd package.json
// fails the test instead of hanging it. A reader stuck opening a FIFO is released by opening
// the FIFO for writing; one that still does not return ends the run.
// `asUser`: the worker runs without root's power to read any file.
std::optional<Result> detectBounded(const QString &command, const QString &folder,
                                    bool asUser = false)
{
    // The async policy forces a new thread. A deferred task would never become ready in wait_for,
    // and the capability drop would then hit the test's own thread.
    auto pending = std::async(std::launch::async, [=] {
        // Going on with root's power would let the unreadable file be read and give a misleading
        // result, so the run stops here.
        if (asUser && !dropReadAnyFile())
            qFatal("cannot drop CAP_DAC_OVERRIDE for the worker");
        return ProjectDetector::detect(command, folder);
    });
    if (pending.wait_for(10s) == std::future_status::ready)
        return pending.get();
    // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so this
    // cannot block in turn. If a reader is waiting, the open wakes it and the close gives it end
    // of file.
    const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/package.json"));
    if (const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    // The destructor of a future from std::async waits for its task, so returning with the worker
    // still stuck would hang the test. Ending the process is the way out.
    if (pending.wait_for(10s) != std::future_status::ready)
        qFatal("detect() is still blocked on %s", fifo.constData());
    // The late result is dropped on purpose: even a correct answer counts as a failure once it
    // needed the release above.
    pending.get();
    return std::nullopt;
}

// The cleaned name is "Odd App" while the folder is called "odd", so the name alone shows whether
// the package was used.
const QByteArray oddAppPackage = R"({"name":"odd-app","dependencies":{"next":"14"}})";

} // namespace

// The test slot is entered anew for each row, so locals such as the QTemporaryDir are created and
// deleted per row and no files leak into the next one.
class Tst_projectdetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanName_data();
    void cleanName();
    void commandRules_data();
    void commandRules();
    void withoutFolder_data();
    void withoutFolder();
    void packageRules_data();
    void packageRules();
    void markers_data();
    void markers();
    void folderName_data();
    void folderName();
    void oddPackageJson_data();
    void oddPackageJson();
};

void Tst_projectdetector::cleanName_data()
{
    QTest::addColumn<QString>("packageName");
    QTest::addColumn<std::optional<QString>>("expected");

    // A streamed value must have exactly the column's type, so the text is wrapped in the optional
    // here. UTF-16 literals keep the non-ASCII rows independent of the narrow character encoding.
    const auto name = [](const char16_t *text) {
        return std::optional<QString>(QString::fromUtf16(text));
    };
    QTest::newRow("hyphen") << "my-app" << name(u"My App");
    QTest::newRow("underscore") << "web_client" << name(u"Web Client");
    QTest::newRow("dot") << "api.server" << name(u"Api Server");
    QTest::newRow("inner capitals kept") << "myApp" << name(u"MyApp");
    // Text up to the last slash goes first, leaving "shop-front", which splits into "shop" and
    // "front" and is joined again with a space.
    QTest::newRow("scoped") << "@acme/shop-front" << name(u"Shop Front");
    QTest::newRow("one-letter scoped") << "@scope/x" << name(u"X");
    QTest::newRow("text after the last slash") << "a/b/c-d" << name(u"C D");
    QTest::newRow("empty pieces dropped") << "--a__b..c-" << name(u"A B C");
    // Here a name was present but has no pieces left, so the result is an empty string. With
    // nothing after the slash, or no text at all, it is nullopt, and detect() treats the two
    // differently.
    QTest::newRow("only separators gives empty text") << "---" << name(u"");
    // Upper-casing may lengthen the text: the one letter U+00DF becomes "SS", so replacing a
    // single character in place would not do.
    QTest::newRow("sharp s upper-cases to two letters") << "\u00dfpa-x" << name(u"SSpa X");
    // U+10428 takes two UTF-16 units, and neither has an upper case by itself; the letter has to
    // be converted as one code point to U+10400.
    QTest::newRow("astral letter upper-cased whole")
        << QString::fromUtf16(u"\U00010428x") << name(u"\U00010400x");
    QTest::newRow("ends in slash") << "@acme/" << std::optional<QString>();
    QTest::newRow("empty") << "" << std::optional<QString>();
}

void Tst_projectdetector::cleanName()
{
    QFETCH(QString, packageName);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(ProjectDetector::cleanName(packageName), expected);
}

void Tst_projectdetector::commandRules_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Framework>("expected");

    QTest::newRow("node") << "node" << Framework::node;
    QTest::newRow("NODE lower-cased") << "NODE" << Framework::node;
    // The whole word has to match for node, just as for go below, whereas "python3.12" is accepted
    // with its version attached.
    QTest::newRow("nodemon is not node") << "nodemon" << Framework::generic;
    QTest::newRow("next-server") << "next-server" << Framework::node;
    QTest::newRow("deno") << "deno" << Framework::deno;
    QTest::newRow("bun") << "bun" << Framework::bun;
    QTest::newRow("python3.12") << "python3.12" << Framework::python;
    QTest::newRow("gunicorn") << "gunicorn" << Framework::python;
    QTest::newRow("uvicorn") << "uvicorn" << Framework::python;
    QTest::newRow("flask is python") << "flask" << Framework::python;
    // U+212A, the Kelvin sign, lower-cases to a plain k, so the command becomes "flask".
    // Lower-casing limited to ASCII would miss it.
    QTest::newRow("flask with Kelvin sign")
        << QString::fromUtf16(u"FLAS\u212a") << Framework::python;
    QTest::newRow("ruby") << "ruby" << Framework::rails;
    QTest::newRow("rails") << "rails" << Framework::rails;
    QTest::newRow("puma") << "puma" << Framework::rails;
    QTest::newRow("php-fpm") << "php-fpm" << Framework::php;
    QTest::newRow("cargo") << "cargo" << Framework::rust;
    QTest::newRow("rustc") << "rustc" << Framework::rust;
    QTest::newRow("go") << "go" << Framework::go;
    QTest::newRow("Go") << "Go" << Framework::go;
    QTest::newRow("gopls is not go") << "gopls" << Framework::generic;
    QTest::newRow("air") << "air" << Framework::go;
    QTest::newRow("java") << "java" << Framework::java;
    QTest::newRow("dotnet") << "dotnet" << Framework::dotnet;
    QTest::newRow("prefix only at the start") << "mynode" << Framework::generic;
    QTest::newRow("unknown") << "nginx" << Framework::generic;
    QTest::newRow("empty") << "" << Framework::generic;
}

void Tst_projectdetector::commandRules()
{
    QFETCH(QString, command);
    QFETCH(Framework, expected);
    QCOMPARE(ProjectDetector::frameworkForCommand(command), expected);
}

void Tst_projectdetector::withoutFolder_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<std::optional<QString>>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Framework>("framework");

    const std::optional<QString> none;
    QTest::newRow("python3") << "python3" << none << "Python3" << Framework::python;
    // The rest of the word is lower-cased too: "RUBY" becomes "Ruby", not "RUBY".
    QTest::newRow("upper case") << "RUBY" << none << "Ruby" << Framework::rails;
    // Both spaces and the tab survive, so words are capitalised where they stand rather than split
    // and rejoined.
    QTest::newRow("each word") << "my  dev\tserver" << none << "My  Dev\tServer"
                               << Framework::generic;
    QTest::newRow("sharp s") << "\u00dfrv" << none << "SSrv" << Framework::generic;
    QTest::newRow("empty command") << "" << none << "Service" << Framework::generic;
    // An optional holding an empty path counts as no folder: the name comes from the command
    // instead of from an empty path component.
    QTest::newRow("empty folder") << "node" << std::optional<QString>(QString()) << "Node"
                                  << Framework::node;
}

void Tst_projectdetector::withoutFolder()
{
    QFETCH(QString, command);
    QFETCH(std::optional<QString>, folder);
    QFETCH(QString, name);
    QFETCH(Framework, framework);
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator of macro arguments.
    QCOMPARE(ProjectDetector::detect(command, folder), (Result{name, framework}));
}

void Tst_projectdetector::packageRules_data()
{
    QTest::addColumn<QByteArray>("packageJson");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Framework>("framework");

    // Every fixture lives in a folder named "api".
    QTest::newRow("scoped next app")
        << QByteArray(R"({"name":"@acme/shop-front","dependencies":{"next":"14","react":"18"}})")
        << QStringList() << "node"
        << "Shop Front" << Framework::next;
    // Without a usable name the folder's own name is taken unchanged, "api" and not "Api".
    QTest::newRow("no name, vite in devDependencies")
        << QByteArray(R"({"devDependencies":{"vite":"5"}})") << QStringList() << "node"
        << "api" << Framework::vite;
    // Rank decides, not position: vite is listed last and still beats react. The "vue before vite"
    // row below has vite first, and there it loses.
    QTest::newRow("vite before react")
        << QByteArray(R"({"dependencies":{"react":"","vite":""}})") << QStringList() << "node"
        << "api" << Framework::vite;
    QTest::newRow("nuxt before vue")
        << QByteArray(R"({"dependencies":{"vue":"","nuxt":""}})") << QStringList() << "node"
        << "api" << Framework::nuxt;
    QTest::newRow("nuxt3") << QByteArray(R"({"dependencies":{"nuxt3":""}})") << QStringList()
                           << "node"
                           << "api" << Framework::nuxt;
    QTest::newRow("remix dev") << QByteArray(R"({"devDependencies":{"@remix-run/dev":""}})")
                               << QStringList() << "node"
                               << "api" << Framework::remix;
    QTest::newRow("astro over vite")
        << QByteArray(R"({"dependencies":{"vite":"","astro":""}})") << QStringList() << "node"
        << "api" << Framework::astro;
    QTest::newRow("angular") << QByteArray(R"({"dependencies":{"@angular/core":""}})")
                             << QStringList() << "node"
                             << "api" << Framework::angular;
    QTest::newRow("sveltekit, svelte and vite")
        << QByteArray(R"({"devDependencies":{"@sveltejs/kit":"","svelte":"","vite":""}})")
        << QStringList() << "node"
        << "api" << Framework::svelte;
    QTest::newRow("vue before vite")
        << QByteArray(R"({"dependencies":{"vite":"","vue":""}})") << QStringList() << "node"
        << "api" << Framework::vue;
    QTest::newRow("react-scripts")
        << QByteArray(R"({"dependencies":{"react-scripts":""}})") << QStringList() << "node"
        << "api" << Framework::react;
    // The sections are pooled before ranking. Searching dependencies first and stopping at a hit
    // would give react.
    QTest::newRow("both sections count")
        << QByteArray(R"({"dependencies":{"react":""},"devDependencies":{"vite":""}})")
        << QStringList() << "node"
        << "api" << Framework::vite;
    QTest::newRow("names are case-sensitive")
        << QByteArray(R"({"dependencies":{"Next":"","REACT":""}})") << QStringList() << "node"
        << "api" << Framework::node;
    // The key alone counts, even with a null value. The command is bun, so next can only have come
    // from the package.
    QTest::newRow("values are not read")
        << QByteArray(R"({"dependencies":{"next":null}})") << QStringList() << "bun"
        << "api" << Framework::next;
    QTest::newRow("dependencies as array add nothing")
        << QByteArray(R"({"dependencies":["next"],"devDependencies":"vite"})") << QStringList()
        << "deno"
        << "api" << Framework::deno;
    QTest::newRow("nothing recognised, node")
        << QByteArray(R"({"dependencies":{"express":""}})") << QStringList() << "node"
        << "api" << Framework::node;
    QTest::newRow("nothing recognised, nodemon")
        << QByteArray(R"({"dependencies":{"express":""}})") << QStringList() << "nodemon"
        << "api" << Framework::generic;
    // A readable package ends the search even when it names no known framework: Cargo.toml would
    // give rust, but the command rule for node decides.
    QTest::newRow("package.json wins over markers")
        << QByteArray(R"({"name":"tool"})") << QStringList{"Cargo.toml", "Dockerfile"} << "node"
        << "Tool" << Framework::node;
    QTest::newRow("name not text")
        << QByteArray(R"({"name":42,"dependencies":{"vue":""}})") << QStringList() << "node"
        << "api" << Framework::vue;
    // cleanName gives nullopt for this name, so the folder's name is used. In the next row it
    // gives an empty string, which is a value and is kept.
    QTest::newRow("name ending in slash")
        << QByteArray(R"({"name":"@acme/"})") << QStringList() << "node"
        << "api" << Framework::node;
    QTest::newRow("name of hyphens only")
        << QByteArray(R"({"name":"--"})") << QStringList() << "node"
        << "" << Framework::node;
}

void Tst_projectdetector::packageRules()
{
    QFETCH(QByteArray, packageJson);
    QFETCH(QStringList, entries);
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(Framework, framework);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("api"));
    // The added "./" creates the folder even when the row lists no entries; writeFile would
    // otherwise have nowhere to put package.json.
    createEntries(folder, entries << QStringLiteral("./"));
    writeFile(folder + QStringLiteral("/package.json"), packageJson);
    // A failed QVERIFY inside a helper returns from that helper only, so the test has to stop
    // itself before it scans a half-built fixture.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ProjectDetector::detect(command, folder), (Result{name, framework}));
}

void Tst_projectdetector::markers_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<Framework>("framework");

    // Marker i, together with every marker after it, is decided by marker i.
    const QList<std::pair<QString, Framework>> markers{
        {"Cargo.toml", Framework::rust},
        {"go.mod", Framework::go},
        {"Gemfile", Framework::rails},
        {"composer.json", Framework::php},
        {"manage.py", Framework::django},
        {"pyproject.toml", Framework::python},
        {"requirements.txt", Framework::python},
        {"Dockerfile", Framework::docker},
        {"App.csproj", Framework::dotnet},
        {"App.sln", Framework::dotnet},
        {"pom.xml", Framework::java},
        {"build.gradle", Framework::java},
    };
    // The first row holds the full list and the last only build.gradle. With i at "App.sln" the
    // folder has App.sln, pom.xml and build.gradle, and dotnet must win over java.
    for (qsizetype i = 0; i < markers.size(); ++i) {
        QStringList entries;
        for (qsizetype j = i; j < markers.size(); ++j)
            entries << markers[j].first;
        QTest::addRow("%s and later", qPrintable(markers[i].first)) << entries << markers[i].second;
    }

    QTest::newRow("manage.py over requirements.txt")
        << QStringList{"requirements.txt", "manage.py"} << Framework::django;
    QTest::newRow("Cargo.toml over Dockerfile")
        << QStringList{"Dockerfile", "Cargo.toml"} << Framework::rust;
    // Existence is what counts for a marker, not its type, so a folder called go.mod decides as
    // well.
    QTest::newRow("marker as a folder") << QStringList{"go.mod/"} << Framework::go;
    QTest::newRow("csproj folder entry") << QStringList{"Web.csproj/"} << Framework::dotnet;
    // A name starting with a dot is hidden on Linux, so this row passes only if the scan lists
    // hidden entries too.
    QTest::newRow("hidden .sln") << QStringList{".sln"} << Framework::dotnet;
    QTest::newRow("csproj is case-sensitive") << QStringList{"app.CSPROJ"} << Framework::generic;
    QTest::newRow("extension needs its dot")
        << QStringList{"csproj", "appsln"} << Framework::generic;
    QTest::newRow("only directly inside")
        << QStringList{"sub/Cargo.toml", "sub/App.csproj"} << Framework::generic;
    QTest::newRow("marker names are exact")
        << QStringList{"cargo.toml", "dockerfile"} << Framework::generic;
    QTest::newRow("none") << QStringList{"README.md"} << Framework::generic;
}

void Tst_projectdetector::markers()
{
    QFETCH(QStringList, entries);
    QFETCH(Framework, framework);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("shop"));
    createEntries(folder, entries << QStringLiteral("./"));
    if (QTest::currentTestFailed())
        return;
    // "server" matches no command rule, so a generic result means no marker decided.
    QCOMPARE(ProjectDetector::detect(QStringLiteral("server"), folder),
             (Result{QStringLiteral("shop"), framework}));
}

void Tst_projectdetector::folderName_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("name");

    // Folder names skip the cleaning given to package names, which would have made this "My App
    // V2".
    QTest::newRow("as on disk") << "My-App_v2"
                                << "" << true << "My-App_v2";
    // The last path component of "web/" is empty, so the slash has to be ignored for the name to
    // be "web".
    QTest::newRow("trailing slash") << "web"
                                    << "/" << true << "web";
    QTest::newRow("non-ASCII") << "\u00e9t\u00e9"
                               << "" << true << "\u00e9t\u00e9";
    // The name comes from the path's text and the framework from the command, so a missing folder
    // is no error.
    QTest::newRow("folder that does not exist") << "gone"
                                                << "" << false << "gone";
}

void Tst_projectdetector::folderName()
{
    QFETCH(QString, folderName);
    QFETCH(QString, suffix);
    QFETCH(bool, create);
    QFETCH(QString, name);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(folderName);
    if (create)
        QVERIFY(QDir().mkpath(folder));
    QCOMPARE(ProjectDetector::detect(QStringLiteral("python"), folder + suffix),
             (Result{name, Framework::python}));
}

void Tst_projectdetector::oddPackageJson_data()
{
    QTest::addColumn<OddFile>("kind");
    QTest::addColumn<bool>("dockerfile");
    QTest::addColumn<Result>("expected");

    // The package, when it counts, says "Odd App" and next; otherwise the markers decide.
    const Result fromPackage{QStringLiteral("Odd App"), Framework::next};
    // The command is node throughout, so each source has its own answer: next from the package,
    // docker from the marker, node from the command. A wrong framework therefore tells which
    // source was used.
    const Result fromMarker{QStringLiteral("odd"), Framework::docker};
    QTest::newRow("FIFO") << OddFile::fifo << true << fromMarker;
    QTest::newRow("symlink to a FIFO") << OddFile::symlinkToFifo << true << fromMarker;
    QTest::newRow("symlink to /dev/zero") << OddFile::device << true << fromMarker;
    QTest::newRow("directory") << OddFile::directory << true << fromMarker;
    QTest::newRow("one byte over the limit") << OddFile::overLimit << true << fromMarker;
    QTest::newRow("exactly at the limit") << OddFile::atLimit << true << fromPackage;
    QTest::newRow("sparse 8 GiB") << OddFile::sparseHuge << true << fromMarker;
    QTest::newRow("no read permission") << OddFile::unreadable << true << fromMarker;
    QTest::newRow("nested 100000 deep") << OddFile::deeplyNested << true << fromMarker;
    QTest::newRow("invalid UTF-8") << OddFile::invalidUtf8 << true << fromMarker;
    QTest::newRow("not JSON") << OddFile::invalidJson << true << fromMarker;
    QTest::newRow("empty") << OddFile::empty << true << fromMarker;
    // With no Dockerfile to fall back on, rejecting the array leaves the command rule, hence node.
    QTest::newRow("top-level array, no markers")
        << OddFile::topLevelArray << false << Result{QStringLiteral("odd"), Framework::node};
    QTest::newRow("symlink to a regular file") << OddFile::symlinkToFile << true << fromPackage;
}

void Tst_projectdetector::oddPackageJson()
{
    QFETCH(OddFile, kind);
    QFETCH(bool, dockerfile);
    QFETCH(Result, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("odd"));
    QVERIFY(QDir().mkpath(folder));
    if (dockerfile)
        createEntries(folder, {QStringLiteral("Dockerfile")});
    const QString path = folder + QStringLiteral("/package.json");
    // The link targets lie beside the scanned folder, not in it, so the scan can reach them only
    // through package.json.
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));

    switch (kind) {
    case OddFile::fifo:
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        break;
    case OddFile::symlinkToFifo:
        QCOMPARE(::mkfifo(QFile::encodeName(elsewhere).constData(), 0644), 0);
        QVERIFY(QFile::link(elsewhere, path));
        break;
    case OddFile::device:
        // /dev/zero delivers bytes without end while its reported size is 0, so a check of the
        // size alone would not stop a reader.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case OddFile::directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case OddFile::overLimit:
        writeFile(path, paddedTo(oddAppPackage, ProjectDetector::maxPackageJsonBytes + 1));
        break;
    case OddFile::atLimit:
        writeFile(path, paddedTo(oddAppPackage, ProjectDetector::maxPackageJsonBytes));
        break;
    case OddFile::sparseHuge: {
        writeFile(path, oddAppPackage);
        // 8 << 30 is 8589934592 and does not fit a 32-bit int, hence the cast first. Growing the
        // file leaves a hole, so it takes hardly any disk space.
        QVERIFY(QFile::resize(path, qint64(8) << 30));
        break;
    }
    case OddFile::unreadable:
        writeFile(path, oddAppPackage);
        // An empty set is mode 000, which shuts out the owner as well. Deleting the file later
        // depends on the folder's permissions, so the temporary folder can still be removed.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        break;
    case OddFile::deeplyNested:
        // The text is well-formed, with as many closing brackets as opening ones, so its depth is
        // the one ground for refusing it.
        writeFile(path, R"({"name":"odd-app","dependencies":{"next":)" + QByteArray(100000, '[') +
                            QByteArray(100000, ']') + "}}");
        break;
    case OddFile::invalidUtf8:
        // Raw literals do not interpret escapes, so the two bytes sit in an ordinary literal
        // between them. Neither 0xff nor 0xfe can occur in UTF-8.
        writeFile(path, R"({"name":"odd-)"
                        "\xff\xfe"
                        R"(-app","dependencies":{"next":"14"}})");
        break;
    case OddFile::invalidJson:
        // The outer object's closing brace is missing, although the name and dependencies before
        // it are complete.
        writeFile(path, R"({"name":"odd-app","dependencies":{"next":"14"})");
        break;
    case OddFile::empty:
        writeFile(path, QByteArray());
        break;
    case OddFile::topLevelArray:
        writeFile(path, R"([{"name":"odd-app","dependencies":{"next":"14"}}])");
        break;
    case OddFile::symlinkToFile:
        // The link must be followed: what matters is that its target is a regular file, not that
        // package.json itself is a link.
        writeFile(elsewhere, oddAppPackage);
        QVERIFY(QFile::link(elsewhere, path));
        break;
    }
    if (QTest::currentTestFailed())
        return;

    // Root reads files whatever their permission bits; the scan then runs as a user would.
    const bool asUser = kind == OddFile::unreadable && ::geteuid() == 0;
    const std::optional<Result> result = detectBounded(QStringLiteral("node"), folder, asUser);
    // This has to come before the dereference below, since a scan that overran its time leaves the
    // optional empty.
    QVERIFY2(result, "detect() did not return in time");
    QCOMPARE(*result, expected);
}

// The guiless main creates just a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(Tst_projectdetector)
#include "tst_projectdetector.moc"
