#include "Core/ProjectDetector.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace ProjectDetector {

namespace {

struct Marker
{
    const char *name;
    Framework framework;
};

// Exact entry names, in the order they are tested; the .csproj and .sln tests (both .NET)
// sit between "Dockerfile" and "pom.xml".
constexpr std::array<Marker, 8> markersBeforeDotnet{{
    {"Cargo.toml", Framework::rust},
    {"go.mod", Framework::go},
    {"Gemfile", Framework::rails},
    {"composer.json", Framework::php},
    {"manage.py", Framework::django},
    {"pyproject.toml", Framework::python},
    {"requirements.txt", Framework::python},
    {"Dockerfile", Framework::docker},
}};

constexpr std::array<Marker, 2> markersAfterDotnet{{
    {"pom.xml", Framework::java},
    {"build.gradle", Framework::java},
}};

struct PackageRule
{
    std::array<const char *, 2> names;
    Framework framework;
};

constexpr std::array<PackageRule, 9> packageRules{{
    {{"next", nullptr}, Framework::next},
    {{"nuxt", "nuxt3"}, Framework::nuxt},
    {{"@remix-run/react", "@remix-run/dev"}, Framework::remix},
    {{"astro", nullptr}, Framework::astro},
    {{"@angular/core", nullptr}, Framework::angular},
    {{"svelte", "@sveltejs/kit"}, Framework::svelte},
    {{"vue", nullptr}, Framework::vue},
    {{"vite", nullptr}, Framework::vite},
    {{"react-scripts", "react"}, Framework::react},
}};

// Length in UTF-16 units of the first code point, so a surrogate pair is cased as one.
qsizetype firstCodePointLength(QStringView text)
{
    if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return 2;
    return text.isEmpty() ? 0 : 1;
}

// "node" -> "Node", "RUBY" -> "Ruby", "my server" -> "My Server"; white space is kept as is.
QString capitalised(const QString &command)
{
    QString result;
    result.reserve(command.size());
    qsizetype i = 0;
    while (i < command.size()) {
        if (command[i].isSpace()) {
            result += command[i++];
            continue;
        }
        qsizetype end = i;
        while (end < command.size() && !command[end].isSpace())
            ++end;
        const QStringView word = QStringView(command).mid(i, end - i);
        const qsizetype head = firstCodePointLength(word);
        result += word.first(head).toString().toUpper();
        result += word.sliced(head).toString().toLower();
        i = end;
    }
    return result;
}

// The final segment of the path as named on disk; trailing slashes are ignored.
QString lastPathComponent(const QString &folder)
{
    qsizetype end = folder.size();
    while (end > 0 && folder[end - 1] == u'/')
        --end;
    if (end == 0)
        return folder.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = folder.lastIndexOf(u'/', end - 1) + 1;
    return folder.mid(start, end - start);
}

// The bytes of a regular file of at most maxPackageJsonBytes; nothing for anything else.
// The type is checked before opening so that a FIFO or device is never opened for a blocking
// read, and again on the open descriptor (O_NONBLOCK) in case the entry was swapped meanwhile.
std::optional<QByteArray> readSmallRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxPackageJsonBytes)
        return std::nullopt;

    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxPackageJsonBytes)
        return std::nullopt;

    // One byte more than the file's size shows a file that changed while it was read (it is
    // being rewritten, and the next scan sees it whole).
    const qint64 size = st.st_size;
    QByteArray bytes = file.read(size + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return std::nullopt;
    return bytes;
}

std::optional<QJsonObject> readPackageJson(const QString &folder)
{
    const std::optional<QByteArray> bytes =
        readSmallRegularFile(folder + QStringLiteral("/package.json"));
    if (!bytes)
        return std::nullopt;
    // The reader refuses documents nested deeper than its own limit, so a hostile file
    // is simply not JSON.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Whether any entry directly inside folder ends in "." followed by one of the extensions,
// case-sensitively; stops at the first match, so the folder is listed at most once.
bool hasFileWithAnyExtension(const QStringList &extensions, const QString &folder)
{
    QStringList suffixes;
    for (const QString &extension : extensions)
        suffixes.append(u'.' + extension);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString name = it.nextFileInfo().fileName();
        for (const QString &suffix : suffixes) {
            if (name.endsWith(suffix, Qt::CaseSensitive))
                return true;
        }
    }
    return false;
}

// Whether the entry exists, its link followed as an existence test follows it. An entry that is
// a link, or that could not be looked at, leaves the facts unstable.
bool exists(const QString &folder, const char *name, bool &stable)
{
    const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1StringView(name));
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            stable = false;
        return false;
    }
    if (!S_ISLNK(st.st_mode))
        return true;
    stable = false;
    return ::stat(path.constData(), &st) == 0;
}

std::optional<Framework> frameworkFromMarkers(const QString &folder, bool &stable)
{
    for (const Marker &marker : markersBeforeDotnet) {
        if (exists(folder, marker.name, stable))
            return marker.framework;
    }
    if (hasFileWithAnyExtension({QStringLiteral("csproj"), QStringLiteral("sln")}, folder))
        return Framework::dotnet;
    for (const Marker &marker : markersAfterDotnet) {
        if (exists(folder, marker.name, stable))
            return marker.framework;
    }
    return std::nullopt;
}

std::optional<Framework> frameworkFromPackageRules(const QJsonObject &package)
{
    // Only object members name packages; an array, text or number here adds nothing.
    const QJsonObject dependencies = package.value(QLatin1StringView("dependencies")).toObject();
    const QJsonObject devDependencies =
        package.value(QLatin1StringView("devDependencies")).toObject();
    const auto depends = [&](const char *name) {
        const QLatin1StringView key(name);
        return dependencies.contains(key) || devDependencies.contains(key);
    };

    for (const PackageRule &rule : packageRules) {
        for (const char *name : rule.names) {
            if (name && depends(name))
                return rule.framework;
        }
    }
    return std::nullopt;
}

} // namespace

Result detect(const QString &command, const std::optional<QString> &folder)
{
    if (!folder || folder->isEmpty()) {
        return {command.isEmpty() ? QStringLiteral("Service") : capitalised(command),
                frameworkForCommand(command)};
    }
    return detect(command, *folder, readFacts(*folder));
}

Facts readFacts(const QString &folder)
{
    Facts facts;
    if (const std::optional<QJsonObject> package = readPackageJson(folder)) {
        facts.package = true;
        if (const QJsonValue value = package->value(QLatin1StringView("name")); value.isString())
            facts.name = cleanName(value.toString());
        facts.framework = frameworkFromPackageRules(*package);
        return facts;
    }
    facts.framework = frameworkFromMarkers(folder, facts.stable);
    return facts;
}

Result detect(const QString &command, const QString &folder, const Facts &facts)
{
    if (folder.isEmpty())
        return detect(command, std::nullopt);
    const QString name =
        facts.package ? facts.name.value_or(lastPathComponent(folder)) : lastPathComponent(folder);
    return {name, facts.framework.value_or(frameworkForCommand(command))};
}

std::optional<QString> cleanName(const QString &packageName)
{
    const QString base = packageName.sliced(packageName.lastIndexOf(u'/') + 1);
    if (base.isEmpty())
        return std::nullopt;

    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= base.size(); ++i) {
        if (i < base.size() && base[i] != u'-' && base[i] != u'_' && base[i] != u'.')
            continue;
        const QStringView piece = QStringView(base).mid(start, i - start);
        start = i + 1;
        if (piece.isEmpty())
            continue;
        const qsizetype head = firstCodePointLength(piece);
        pieces.append(piece.first(head).toString().toUpper() + piece.sliced(head).toString());
    }
    return pieces.join(u' ');
}

Framework frameworkForCommand(const QString &command)
{
    const QString c = command.toLower();
    const auto startsWithAny = [&c](std::initializer_list<const char *> prefixes) {
        for (const char *prefix : prefixes) {
            if (c.startsWith(QLatin1StringView(prefix)))
                return true;
        }
        return false;
    };

    if (startsWithAny({"next"}) || c == u"node")
        return Framework::node;
    if (startsWithAny({"deno"}))
        return Framework::deno;
    if (startsWithAny({"bun"}))
        return Framework::bun;
    if (startsWithAny({"python", "gunicorn", "uvicorn", "flask"}))
        return Framework::python;
    if (startsWithAny({"ruby", "rails", "puma"}))
        return Framework::rails;
    if (startsWithAny({"php"}))
        return Framework::php;
    if (startsWithAny({"cargo", "rustc"}))
        return Framework::rust;
    if (c == u"go" || startsWithAny({"air"}))
        return Framework::go;
    if (startsWithAny({"java"}))
        return Framework::java;
    if (startsWithAny({"dotnet"}))
        return Framework::dotnet;
    return Framework::generic;
}

Framework frameworkFromPackage(const QJsonObject &package, const QString &command)
{
    return frameworkFromPackageRules(package).value_or(frameworkForCommand(command));
}

bool hasFile(const QString &extension, const QString &folder)
{
    return hasFileWithAnyExtension({extension}, folder);
}

} // namespace ProjectDetector
