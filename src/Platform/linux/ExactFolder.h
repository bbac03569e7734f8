#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A process's working directory, named exactly or not at all. The kernel's link text is only
// a name: a deleted folder reads "x (deleted)", which may name a sibling of that name; a
// process in another mount namespace or root has a path that names something else here; and
// a name that is not valid UTF-8 decodes lossily into the name of another folder. Each of those
// would hand name, framework and folder actions to the wrong folder, so a name counts only
// when it leads to the very directory the process is in (same device and inode).
namespace ExactFolder {

// The folder that `cwdLink` (such as "/proc/1234/cwd") leads to, by its link text; absent
// when that text is not an absolute path, not valid UTF-8, or names another directory or none.
std::optional<QString> ofLink(const QByteArray &cwdLink);

// `path`, as another tool names the folder `cwdLink` leads to, when it names exactly that
// directory; absent otherwise.
std::optional<QString> confirmed(const QString &path, const QByteArray &cwdLink);

} // namespace ExactFolder
