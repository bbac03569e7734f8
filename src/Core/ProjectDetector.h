#pragma once

#include "Models/Framework.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Decides how a discovered server is presented: its display name and its framework,
// from the project files in its working directory, falling back to the command name.
namespace ProjectDetector {

struct Result
{
    QString name;
    Framework framework = Framework::generic;

    friend bool operator==(const Result &, const Result &) = default;
};

// Only a regular file of at most this size counts as a readable package.json, so that a
// FIFO, a device or a huge file in a project folder can never hang or stall a scan.
inline constexpr qint64 maxPackageJsonBytes = 4 * 1024 * 1024;

Result detect(const QString &command, const std::optional<QString> &folder);

// What a project folder's files say before any command is known: the same for every server
// in that folder, so a scan reads it once per folder and applies the command per server.
struct Facts
{
    bool package = false;               // package.json read as a JSON object
    std::optional<QString> name;        // its "name", cleaned
    std::optional<Framework> framework; // by the package rules, else by the first marker present
    // False when the outcome rests on more than the folder's entries and package.json (a
    // marker name that is a symbolic link, an entry that could not be looked at): a link's
    // target can change while neither of them does.
    bool stable = true;

    friend bool operator==(const Facts &, const Facts &) = default;
};
Facts readFacts(const QString &folder);
// detect(command, folder) for a folder whose facts are known; the folder is not empty.
Result detect(const QString &command, const QString &folder, const Facts &facts);

// "@acme/shop-front" -> "Shop Front"; absent when nothing is left after the scope.
std::optional<QString> cleanName(const QString &packageName);
Framework frameworkForCommand(const QString &command);
Framework frameworkFromPackage(const QJsonObject &package, const QString &command);
bool hasFile(const QString &extension, const QString &folder);

} // namespace ProjectDetector
