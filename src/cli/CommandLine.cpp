/*
 * Turns the argument list of quillmarctl into either a Request to carry out or an Exit holding a
 * code and the text to print, and builds the help text. One table describes each command: its
 * name, help and the options it accepts. parse() first sorts the arguments into positionals and
 * options, before it knows the command, then looks the command up and checks both against its row.
 * Each mistake ends the parse at once with a usage Exit. Nothing here prints or exits, and the
 * only lasting state is two constant tables built on first use, so callers such as the clipboard
 * helper can parse too.
 */
#include "cli/CommandLine.h"

#include "cli/TerminalText.h"

#include <QHash>
#include <QSet>

#ifndef QUILLMAR_VERSION
#error "QUILLMAR_VERSION must be defined by the build"
#endif

namespace {

using namespace CommandLine;

// help() puts this at the end of the general help and of each command's help, so the codes are
// described in one place for both.
const char *const exitStatusText = R"(Exit status:
  0  success
  1  nothing matched, a port did not answer in time, or an action failed
  2  usage error (an unknown command or option, a missing or bad value)
)";

// The blank line at the end separates this text from the exit status section that help() joins
// directly to it.
const char *const overview = R"(Usage: quillmarctl <command> [options]

Lists the development servers listening on this machine, and acts on them.

Commands:
  list              print the servers found now, probed over HTTP, as a table
  watch             redraw that table at every refresh until interrupted (Ctrl-C)
  stop PORT...      stop the listed servers on these ports (--pid PID: of a process)
  open PORT         open the server on PORT in the default browser
  copy PORT         put the server's address on the clipboard (needs a display)
  wait PORT...      wait until every PORT answers HTTP
  who PORT...       tell what holds each port now, whoever it is
  help [COMMAND]    show this help, or a command's

Options:
  -h, --help        show help (after a command: that command's)
  --version         print the version

Pinned ports (saved in the app's settings) come first and are marked with "*".
Run 'quillmarctl help COMMAND' for a command's options.

)";

// Shared by list and watch, whose own option texts leave these lines out. An option described here
// must also be in the allowed set of both rows, or parse() refuses what the help offers. --source
// is already included, so help() does not add sourceOption for these two.
const char *const listingOptions =
    R"(  --no-probe        do not probe the servers over HTTP (no STATUS column)
  --sort ORDER      port (the default), name, status or uptime
  --search TEXT     only servers whose name, port, folder or framework contains it
  --source SOURCE   where listening sockets are read from: native (the kernel, the
                    default) or tools (lsof and ps)
)";

const char *const sourceOption =
    R"(  --source SOURCE   where listening sockets are read from: native (the kernel, the
                    default) or tools (lsof and ps)
)";

// One row for each command a user can name. The texts are only displayed; allowed is what parse()
// enforces. A new option therefore needs an entry in optionTakesValue(), its name in allowed here,
// and a line in the help text.
struct CommandInfo
{
    Command command;
    const char *name;
    // Printed right after "Usage: quillmarctl ", so a second line brings its own indentation. For
    // list that is 24 columns: 7 for "Usage: ", 12 for "quillmarctl " and 5 for "list ".
    const char *synopsis;
    const char *description;
    // Holds only the lines particular to this command and may be empty, as for open and copy;
    // help() adds the shared ones and -h.
    const char *options;
    // Written without the leading dashes, because parse() stores options under their bare names.
    QSet<QString> allowed; // long option names
};

const QList<CommandInfo> &commands()
{
    // A constant function-local static: built once, never resized, so the row pointers that
    // findCommand() hands out stay valid until the program ends.
    static const QList<CommandInfo> table{
        {Command::list,
         "list",
         "list [--json] [--all] [--no-probe] [--sort ORDER] [--search TEXT]\n"
         "                        [--source SOURCE]",
         "Prints the development servers listening now, probed over HTTP, as a table: fitted\n"
         "to the terminal's width on a terminal (folders shortened in the middle, then\n"
         "columns left out from the right), with full values otherwise.\n",
         "  --json            print a JSON array, one object per server\n"
         "  --all             also every other TCP listener you can see, each with the\n"
         "                    reason the list leaves it out: system daemon, outside the\n"
         "                    home folder and not a dev tool, bound to a specific address,\n"
         "                    owner not visible (user NAME), container engine's proxy;\n"
         "                    those are never probed (in JSON: objects with \"excluded\",\n"
         "                    after the servers). With --source tools, the sockets of\n"
         "                    processes you cannot see are not known\n",
         {"json", "all", "no-probe", "sort", "search", "source"}},
        {Command::watch,
         "watch",
         "watch [--json] [--no-probe] [--sort ORDER] [--search TEXT]\n"
         "                         [--source SOURCE]",
         "Redraws the table at every refresh (every 5 seconds) until interrupted. On a\n"
         "terminal the header stays on screen and the rows that do not fit are counted.\n",
         "  --json            print one JSON array per refresh, each on its own line\n",
         {"json", "no-probe", "sort", "search", "source"}},
        {Command::stop,
         "stop",
         "stop PORT... [--pid PID]... [--with-launcher] [--dry-run] [--json]\n"
         "                         [--source SOURCE]",
         "Stops every listed server on one of these ports, and every listed server of the\n"
         "processes named with --pid: SIGTERM to the server's topmost process, then SIGKILL\n"
         "1.5 s later to every process of it still holding the socket (a reloader's or a\n"
         "pre-fork master's workers too). Returns as soon as they have ended. Reports each\n"
         "process as stopped, killed after the grace period, not permitted, or gone\n"
         "already, and the launcher left running that would start the server again. Fails\n"
         "when nothing matched or a process could not be signalled.\n",
         "  --pid PID         also the servers of this process (a bare number is always a\n"
         "                    port); may be given more than once\n"
         "  --with-launcher   the server's whole job: the watcher or script runner that\n"
         "                    would restart it (npm run dev, node --watch, nodemon, a\n"
         "                    project's script) and every process below it in the session,\n"
         "                    parents first; never an editor, a terminal, a shell's prompt\n"
         "                    or a process outside the job\n"
         "  --dry-run         print what would be signalled, and why, and signal nothing\n"
         "  --json            the report as a JSON array, one object per server\n",
         {"source", "pid", "with-launcher", "dry-run", "json"}},
        {Command::open,
         "open",
         "open PORT [--source SOURCE]",
         "Opens the server listening on PORT in the default browser (needs a display).\n",
         "",
         {"source"}},
        {Command::copy,
         "copy",
         "copy PORT [--source SOURCE]",
         "Puts the address of the server listening on PORT on the clipboard and prints it\n"
         "(needs a display).\n",
         "",
         {"source"}},
        {Command::wait,
         "wait",
         "wait PORT... [--timeout SECONDS] [--status CODE|Nxx] [--quiet]",
         "Probes each PORT over HTTP, as the app does, every 250 ms until it answers, with\n"
         "one probe at a time per port. Succeeds once every port has answered; fails at the\n"
         "time-out, naming each port that did not. A server that refuses HEAD (405, 501)\n"
         "is asked once more with GET, whose status then counts.\n",
         "  --timeout SECONDS give up after this long (default 60; 0: never)\n"
         "  --status CODE     count only this status as an answer (200), or a class (2xx);\n"
         "                    by default any HTTP status counts\n"
         "  --quiet           print nothing but errors\n",
         {"timeout", "status", "quiet"}},
        {Command::who,
         "who",
         "who PORT... [--json]",
         "Tells what listens on each PORT now, on any address: the address, and the process\n"
         "id and command where you can see them, else the user who owns the socket. A\n"
         "listed server is shown as list shows it. Nothing is sent to any port. Fails when\n"
         "a port has no listener.\n",
         "  --json            print a JSON array, one object per port\n",
         {"json"}},
    };
    return table;
}

// The match is exact and case-sensitive, and gives null for an unknown name. "help" has no row
// because parse() deals with it before looking here, and neither has holdClipboard, which can
// therefore be reached only through its option.
const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : commands()) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// Every long option and whether it takes a value; help and version are everyone's.
const QHash<QString, bool> &optionTakesValue()
{
    // The flag decides whether the next argument is swallowed, which must be known before the
    // command is, since options may come first. In "--sort name list", sort is true, so "name"
    // becomes its value and "list" is left as the command. With false, "name" would be taken for
    // the command.
    static const QHash<QString, bool> table{
        {"help", false},          {"version", false}, {"json", false},  {"no-probe", false},
        {"sort", true},           {"search", true},   {"source", true}, {"timeout", true},
        {"status", true},         {"quiet", false},   {"pid", true},    {"hold-clipboard", true},
        {"with-launcher", false}, {"dry-run", false}, {"all", false},
    };
    return table;
}

// Messages echo what was typed, which may hold anything.
Exit usage(const QString &message)
{
    // Joined with + and not filled in with arg(), so a percent sign in the typed text stays as it
    // is.
    return {exitUsage, QString(),
            QStringLiteral("quillmarctl: ") + TerminalText::sanitized(message) +
                QStringLiteral(" (see quillmarctl --help)\n")};
}

// For mistakes found once the command is known: the hint then points to that command's help. The
// command name comes from the table and not from the user, so only the message goes through
// sanitized().
Exit usage(const QString &message, const char *command)
{
    // Both values go into a single arg() call, which replaces them in one pass. With two chained
    // calls, a "%2" typed by the user and echoed in the message would be replaced by the command
    // name.
    return {exitUsage, QString(),
            QStringLiteral("quillmarctl: %1 (see quillmarctl help %2)\n")
                .arg(TerminalText::sanitized(message), QLatin1String(command))};
}

// Decimal digits only, no sign, no more than fit.
std::optional<qint64> parseNumber(const QString &text)
{
    // Ten digits give at most 9999999999, well within a qint64, so the conversion below cannot
    // overflow and its result needs no check.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (const QChar c : text) {
        // Compared with the ASCII digits on purpose: QChar::isDigit() also accepts digits of other
        // scripts, and toLongLong() alone would let a sign or surrounding spaces through.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// Port 0 and anything above 65535 give nullopt, as does text that is not all digits. Leading zeros
// are accepted, so "03000" is port 3000.
std::optional<qint64> parsePort(const QString &text)
{
    const std::optional<qint64> value = parseNumber(text);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return value;
}

std::optional<StatusRule> parseStatus(const QString &text)
{
    // A class is one digit from 1 to 5 followed by "xx" in either case, so "2xx" and "2XX" both
    // set klass to 2. The size is tested first, which keeps at(0) valid for empty text.
    if (text.size() == 3 && text.at(0) >= u'1' && text.at(0) <= u'5' &&
        text.mid(1).compare(QStringLiteral("xx"), Qt::CaseInsensitive) == 0) {
        StatusRule rule;
        rule.klass = text.at(0).digitValue();
        return rule;
    }
    // Anything else must be a plain code from 100 to 599: "204" sets code to 204 and leaves klass
    // alone, while "6xx" fails in parseNumber() and "600" on the range.
    const std::optional<qint64> code = parseNumber(text);
    if (!code || *code < 100 || *code > 599)
        return std::nullopt;
    StatusRule rule;
    rule.code = static_cast<int>(*code);
    return rule;
}

// Whole or fractional seconds, at most a day.
std::optional<std::chrono::milliseconds> parseSeconds(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || text.isEmpty() || !(seconds >= 0.0) || seconds > 86400.0 ||
        text.contains(u'e', Qt::CaseInsensitive) || text.startsWith(u'+') || text.startsWith(u'-'))
        return std::nullopt;
    // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest millisecond:
    // 2.0006 s becomes 2001.1 and then 2001 ms.
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000.0 + 0.5));
}

// "-5" is a (bad) value, not an option.
bool looksNumeric(const QString &text)
{
    // Such text ends up among the positionals, so "open -5" is answered with "'-5' is not a port"
    // and not with an unknown option. A lone "-" is too short to match; parse() tests for it
    // separately.
    return text.size() > 1 && text.at(0) == u'-' && text.at(1).isDigit();
}

} // namespace

namespace CommandLine {

// An exact code takes precedence over a class, and a rule with neither set accepts any status. The
// class is compared by integer division: 404 / 100 is 4, so 404 passes 4xx and fails 2xx.
bool StatusRule::accepts(qint64 status) const
{
    if (code != 0)
        return status == code;
    if (klass != 0)
        return status / 100 == klass;
    return true;
}

// Gives the rule in the form parseStatus() reads, "204" or "2xx", and an empty string for the rule
// that accepts any status.
QString StatusRule::text() const
{
    if (code != 0)
        return QString::number(code);
    if (klass != 0)
        return QString::number(klass) + QStringLiteral("xx");
    return QString();
}

QString version()
{
    return QStringLiteral(QUILLMAR_VERSION);
}

// An empty command gives the general help. An unknown one gives an empty string, which parse()
// relies on to tell a bad topic from a good one, so the text for a known command must never be
// empty.
QString help(const QString &command)
{
    if (command.isEmpty())
        return QString::fromUtf8(overview) + QString::fromUtf8(exitStatusText);
    const CommandInfo *info = findCommand(command);
    if (!info)
        return QString();
    QString text = QStringLiteral("Usage: quillmarctl %1\n\n").arg(QLatin1String(info->synopsis));
    text += QString::fromUtf8(info->description);
    text += QStringLiteral("\nOptions:\n");
    text += QString::fromUtf8(info->options);
    if (info->command == Command::list || info->command == Command::watch)
        text += QString::fromUtf8(listingOptions);
    else if (info->command != Command::wait)
        text += QString::fromUtf8(sourceOption);
    text += QStringLiteral("  -h, --help        show this help\n\n");
    text += QString::fromUtf8(exitStatusText);
    return text;
}

// The arguments must not include the program's own name: the first positional is taken as the
// command. In an Exit, the first string carries text that was asked for and the second a
// complaint, so help can land in either, depending on whether it was requested.
std::variant<Request, Exit> parse(const QStringList &arguments)
{
    QStringList positional;
    QHash<QString, QString> values; // long name -> value ("" for flags)
    QStringList pidValues;          // the one option that may be repeated
    bool helpWanted = false;
    bool versionWanted = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // After "--" everything is positional, even a second "--". This test must come before the
        // option tests below, which would otherwise refuse "-" and "-5" as unknown options.
        if (optionsEnded || !argument.startsWith(u'-') || argument == QStringLiteral("-") ||
            looksNumeric(argument)) {
            positional << argument;
            continue;
        }
        if (argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QStringLiteral("-h")) {
            helpWanted = true;
            continue;
        }
        if (!argument.startsWith(QStringLiteral("--")))
            return usage(QStringLiteral("unknown option '%1'").arg(argument));
        const qsizetype equals = argument.indexOf(u'=');
        // In "--sort=name" the equals sign is at index 6, so mid(2, 4) gives "sort"; without one,
        // the length -1 takes the rest of the argument. Only the first equals sign splits, so a
        // value may contain more of them.
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const auto known = optionTakesValue().constFind(name);
        if (known == optionTakesValue().constEnd())
            return usage(QStringLiteral("unknown option '--%1'").arg(name));
        QString value;
        // "--name=value" and "--name value" are both accepted. In the second form the next
        // argument is taken whatever it looks like, even with a leading dash, and ++i keeps the
        // loop from reading it again as an argument of its own.
        if (*known) {
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            else
                return usage(QStringLiteral("missing value after '--%1'").arg(name));
        } else if (equals >= 0) {
            return usage(QStringLiteral("'--%1' takes no value").arg(name));
        }
        // help and version only set a flag and stay out of values. They may thus be repeated, they
        // are not checked against a command's allowed set, and values.isEmpty() below still means
        // that no other option was given.
        if (name == QStringLiteral("help")) {
            helpWanted = true;
            continue;
        }
        if (name == QStringLiteral("version")) {
            versionWanted = true;
            continue;
        }
        if (name == QStringLiteral("pid")) {
            pidValues << value;
            // The list keeps each --pid in order; this entry only records that the option was
            // used, so that the allowed check below refuses it for commands other than stop.
            values.insert(name, value);
            continue;
        }
        if (values.contains(name))
            return usage(QStringLiteral("'--%1' given twice").arg(name));
        values.insert(name, value);
    }

    // Decided after the loop, so a malformed option anywhere still gives a usage error, but ahead
    // of help and of the missing command: "--version --help" prints the version.
    if (versionWanted)
        return Exit{exitOk, QStringLiteral("quillmarctl %1\n").arg(version()), QString()};

    Request request;
    // Handled before any command is looked for, since this option stands in place of one and no
    // row allows it.
    if (values.contains(QStringLiteral("hold-clipboard"))) {
        // The address `copy` found: http://localhost:PORT or https://localhost:PORT, nothing
        // else.
        QString value = values.value("hold-clipboard");
        const QString https = QStringLiteral("https://localhost:");
        const QString http = QStringLiteral("http://localhost:");
        request.tls = value.startsWith(https);
        if (request.tls)
            value.remove(0, https.size());
        else if (value.startsWith(http))
            value.remove(0, http.size());
        const std::optional<qint64> port = parsePort(value);
        if (!port)
            return Exit{exitUsage, QString(), QString()};
        request.command = Command::holdClipboard;
        // A holdClipboard request carries exactly one port, which lets the clipboard helper call
        // ports.first() without testing for an empty list.
        request.ports = {*port};
        return request;
    }

    // With no command, help that was asked for succeeds and goes in the output text, whereas an
    // empty command line gets the same text as a complaint with the usage code. Options alone,
    // such as "--json", are a missing command.
    if (positional.isEmpty()) {
        if (helpWanted && values.isEmpty())
            return Exit{exitOk, help(), QString()};
        // Nothing at all: someone trying the program out, who needs the whole help.
        if (!helpWanted && values.isEmpty())
            return Exit{exitUsage, QString(), help()};
        return usage(QStringLiteral("missing command"));
    }
    const QString name = positional.takeFirst();
    if (name == QStringLiteral("help")) {
        if (positional.size() > 1)
            return usage(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
        // value(0) gives an empty string when no topic follows, and help() turns that into the
        // general help.
        const QString topic = positional.value(0);
        const QString text = help(topic);
        if (text.isEmpty())
            return usage(QStringLiteral("unknown command '%1'").arg(topic));
        return Exit{exitOk, text, QString()};
    }
    const CommandInfo *info = findCommand(name);
    if (!info)
        return usage(QStringLiteral("unknown command '%1'").arg(name));
    // Comes after the lookup, so an unknown command is an error even with --help, but before the
    // options and arguments are checked: "open --help" works without a port.
    if (helpWanted)
        return Exit{exitOk, help(name), QString()};
    request.command = info->command;

    // From here on, each option in values is known to belong to this command, which is why the
    // reads further down need not ask which command they serve.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!info->allowed.contains(it.key()))
            return usage(QStringLiteral("'--%1' is not an option of %2").arg(it.key(), name),
                         info->name);
    }

    switch (request.command) {
    case Command::list:
    case Command::watch:
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument '%1'").arg(positional.first()),
                         info->name);
        break;
    case Command::stop:
        // Process ids are read only from --pid and kept apart from the ports, so a bare number
        // after stop is never taken for a process.
        for (const QString &text : std::as_const(pidValues)) {
            const std::optional<qint64> pid = parseNumber(text);
            if (!pid || *pid < 1)
                return usage(QStringLiteral("'%1' is not a process id").arg(text), info->name);
            request.pids.append(*pid);
        }
        if (positional.isEmpty() && request.pids.isEmpty())
            return usage(QStringLiteral("stop needs a port or --pid"), info->name);
        // stop continues into the port handling shared with the commands below. With --pid alone
        // it has no positionals, so the shared "needs a port" test leaves stop out and the port
        // loop does nothing.
        [[fallthrough]];
    case Command::open:
    case Command::copy:
    case Command::wait:
    case Command::who:
        if (positional.isEmpty() && request.command != Command::stop)
            return usage(QStringLiteral("%1 needs a port").arg(name), info->name);
        if ((request.command == Command::open || request.command == Command::copy) &&
            positional.size() > 1)
            return usage(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)),
                         info->name);
        for (const QString &text : std::as_const(positional)) {
            const std::optional<qint64> port = parsePort(text);
            if (!port)
                return usage(QStringLiteral("'%1' is not a port (1 to 65535)").arg(text),
                             info->name);
            // Repeats are dropped by number, not by spelling, and the first position counts: "wait
            // 3000 4000 03000" gives 3000, 4000.
            if (!request.ports.contains(*port))
                request.ports.append(*port);
        }
        break;
    case Command::holdClipboard:
        break;
    }

    // Flags are stored with an empty value, so it is their presence in values that counts. probe
    // is the reverse of its option: it is true unless --no-probe was given.
    request.json = values.contains(QStringLiteral("json"));
    request.probe = !values.contains(QStringLiteral("no-probe"));
    request.all = values.contains(QStringLiteral("all"));
    request.quiet = values.contains(QStringLiteral("quiet"));
    request.withLauncher = values.contains(QStringLiteral("with-launcher"));
    request.dryRun = values.contains(QStringLiteral("dry-run"));
    request.search = values.value(QStringLiteral("search"));
    // This option and the three below are written to the request only when given; otherwise the
    // field keeps the default the Request was created with.
    if (values.contains(QStringLiteral("sort"))) {
        const QString value = values.value(QStringLiteral("sort"));
        const std::optional<SortOrder> order = SortOrders::fromRawValue(value);
        if (!order)
            return usage(QStringLiteral("unknown sort order '%1' (port, name, status or "
                                        "uptime)")
                             .arg(value),
                         info->name);
        request.sortOrder = *order;
    }
    if (values.contains(QStringLiteral("source"))) {
        const QString value = values.value(QStringLiteral("source"));
        if (value == QStringLiteral("native"))
            request.source = SourceKind::native;
        else if (value == QStringLiteral("tools"))
            request.source = SourceKind::tools;
        else
            return usage(QStringLiteral("unknown source '%1' (native or tools)").arg(value),
                         info->name);
    }
    if (values.contains(QStringLiteral("timeout"))) {
        const QString value = values.value(QStringLiteral("timeout"));
        const std::optional<std::chrono::milliseconds> timeout = parseSeconds(value);
        if (!timeout)
            return usage(QStringLiteral("'%1' is not a number of seconds").arg(value), info->name);
        // "--timeout 2.5" arrives as 2500 ms. A zero is a valid value here and is passed on as it
        // is; the help describes it as no time limit.
        request.timeout = *timeout;
    }
    if (values.contains(QStringLiteral("status"))) {
        const QString value = values.value(QStringLiteral("status"));
        const std::optional<StatusRule> rule = parseStatus(value);
        if (!rule)
            return usage(QStringLiteral("'%1' is not an HTTP status (like 200) or class "
                                        "(like 2xx)")
                             .arg(value),
                         info->name);
        // Without --status the rule is left as created, and nothing here narrows which statuses
        // count as an answer.
        request.status = *rule;
    }
    return request;
}

} // namespace CommandLine
