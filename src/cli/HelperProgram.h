#pragma once

#include <QString>
#include <QStringList>

// quillmarctl's helper programs: what needs more of Qt than QtCore runs in a program of its own,
// so that the other commands never load it. A helper is looked up beside quillmarctl (the
// build tree) and then in the installed libexec folder, both relative to the running binary
// itself, never through PATH.
namespace HelperProgram {

// The name of the clipboard helper behind `copy`.
inline constexpr char clipboard[] = "quillmarctl-clipboard";

// Where the helper `name` is: an executable regular file, or empty when there is none.
QString path(const QString &name);

// Runs the helper in place of this process, with these arguments and the descriptor limit we
// started with; its output and exit status are the command's. Returns only when it could not
// be started: 1, after saying why on stderr.
int exec(const QString &name, const QStringList &arguments);

} // namespace HelperProgram
