#pragma once

#include "Core/SortOrder.h"
#include "Core/SourceKind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

// quillmarctl's arguments: which command, on what, with which options. Parsing decides
// everything that needs no scan, so that a mistake is reported before anything is touched.
namespace CommandLine {

inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1; // nothing matched, no answer in time, an action failed
inline constexpr int exitUsage = 2;

enum class Command
{
    list,
    watch,
    stop,
    open,
    copy,
    wait,
    who,
    holdClipboard, // the detached helper behind copy; not for users
};

// Which HTTP statuses count as an answer for `wait`.
struct StatusRule
{
    int code = 0;  // exactly this status, or
    int klass = 0; // any status from klass*100 to klass*100+99; neither set: any status
    bool accepts(qint64 status) const;
    QString text() const; // "200", "2xx"; empty for any status
};

struct Request
{
    Command command = Command::list;
    QList<qint64> ports; // stop, wait: any number; open, copy: one
    QList<qint64> pids;  // stop only: named with --pid; a bare number is always a port
    bool json = false;
    bool probe = true;
    bool all = false; // list: the listeners left out too, with their reasons
    SortOrder sortOrder = SortOrder::port;
    QString search;
    SourceKind source = defaultSourceKind();
    std::chrono::milliseconds timeout{60000}; // wait; 0: no limit
    StatusRule status;                        // wait
    bool quiet = false;                       // wait
    bool withLauncher = false;                // stop
    bool dryRun = false;                      // stop
    bool tls = false;                         // holdClipboard: the https address
};

// What to do instead of running a command: print `out` and/or `err`, end with `status`.
struct Exit
{
    int status = exitOk;
    QString out;
    QString err;
};

// `arguments` without the program name.
std::variant<Request, Exit> parse(const QStringList &arguments);

QString version();
// The overview, or one command's help; empty for a name that is no command.
QString help(const QString &command = QString());

} // namespace CommandLine
