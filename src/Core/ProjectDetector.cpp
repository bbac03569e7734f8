#include "Core/ProjectDetector.h"

namespace ProjectDetector {

Result detect(const QString &command, const std::optional<QString> &)
{
    return {command, frameworkForCommand(command)};
}

std::optional<QString> cleanName(const QString &)
{
    return std::nullopt;
}

Framework frameworkForCommand(const QString &)
{
    return Framework::generic;
}

Framework frameworkFromPackage(const QJsonObject &, const QString &command)
{
    return frameworkForCommand(command);
}

bool hasFile(const QString &, const QString &)
{
    return false;
}

} // namespace ProjectDetector
