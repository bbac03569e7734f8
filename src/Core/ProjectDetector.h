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

// "@acme/shop-front" -> "Shop Front"; absent when nothing is left after the scope.
std::optional<QString> cleanName(const QString &packageName);
Framework frameworkForCommand(const QString &command);
Framework frameworkFromPackage(const QJsonObject &package, const QString &command);
bool hasFile(const QString &extension, const QString &folder);

} // namespace ProjectDetector
