/*
 * Works out which processes stand behind a server besides the one that holds its port, so that a
 * stop can reach a launcher that would start it again. findTop climbs from the holder through its
 * parents within one session, with classify judging each command line, and lowers the result where
 * another service shares an ancestor. job and rejoin walk down from such a top and note for each
 * member why it belongs and, where a rule forbids ending it, why it is left. supervisor looks
 * further up, beyond the session. Nothing here ends a process; the functions only read through
 * ProcessControl.
 */
#include "Core/Launchers.h"

#include <QDir>
#include <QRegularExpression>

#include <cstring>

namespace {

// Ancestors looked at above a process: far more than any launcher chain, and a bound on a
// process table that changes under the walk.
constexpr int maxSteps = 64;

// The last component of a path. Without a slash lastIndexOf gives -1, so mid(0) keeps the whole
// word: "/usr/bin/node" and "node" both give "node".
QByteArray baseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// A script's name as the launcher is known by: yarn is "yarn.js", nodemon "nodemon.js".
QByteArray scriptName(const QByteArray &path)
{
    QByteArray name = baseName(path);
    for (const char *suffix : {".js", ".cjs", ".mjs"}) {
        if (name.endsWith(suffix))
            name.chop(qsizetype(std::strlen(suffix)));
    }
    return name;
}

// Takes a copy because a login shell's leading dash ("-zsh") is removed before the comparison;
// classify looks at the dash itself.
bool isShellName(QByteArray name)
{
    if (name.startsWith('-'))
        name.remove(0, 1);
    for (const char *shell : {"sh", "dash", "bash", "zsh", "fish", "ksh", "mksh", "tcsh"}) {
        if (name == shell)
            return true;
    }
    return false;
}

// Whether the program usually runs a script named among its arguments. Names are compared whole,
// except that the pattern also admits minor versions such as "python3.12".
bool isInterpreterName(const QByteArray &name)
{
    static const QRegularExpression python3N(QStringLiteral("^python3\\.[0-9]+$"));
    for (const char *interpreter :
         {"python", "python3", "node", "nodejs", "ruby", "perl", "php", "deno", "bun"}) {
        if (name == interpreter)
            return true;
    }
    return python3N.match(QString::fromLatin1(name)).hasMatch();
}

// The launchers and pass-throughs, by the program's (or script's) name and the words after it.
Launchers::Role roleByName(const QByteArray &name, const QList<QByteArray> &rest)
{
    using Launchers::Role;
    // An empty word when nothing follows the name, so a bare "yarn" matches no subcommand and ends
    // as Role::other.
    const QByteArray first = rest.value(0);
    const auto has = [&](const char *word) { return rest.contains(QByteArray(word)); };
    if (name == "nodemon" || name == "cargo-watch" || name == "watchexec" || name == "air" ||
        name == "dotnet-watch")
        return Role::launcher;
    // The subcommand decides here: "npm run dev" is a launcher, "pnpm exec vite" only passes
    // through, and "npm install" is neither.
    if (name == "npm" || name == "pnpm" || name == "yarn" || name == "bun") {
        if (first == "run" || first == "run-script" || first == "start" || first == "dev")
            return Role::launcher;
        if (first == "exec" || first == "x" || first == "dlx")
            return Role::passThrough;
        return Role::other;
    }
    if (name == "npx")
        return Role::passThrough;
    if ((name == "next" && first == "dev") || (name == "tsx" && first == "watch") ||
        (name == "nest" && first == "start" && (has("--watch") || has("-w"))) ||
        ((name == "cargo" || name == "dotnet") && first == "watch"))
        return Role::launcher;
    if (((name == "cargo" || name == "go" || name == "dotnet") && first == "run") ||
        (name == "bundle" && first == "exec") ||
        ((name == "poetry" || name == "uv" || name == "pipenv") && first == "run"))
        return Role::passThrough;
    return Role::other;
}

// Whether a shell command contains a loop, judged by its text alone. The keyword must open the
// command or follow whitespace or one of ; & | ( and have whitespace after it: "sleep 1; while
// true; do x; done" matches, "./wait-for db" does not. classify uses this to tell a plain wrapper
// from a shell that may run its command again.
bool hasLoop(const QByteArray &command)
{
    static const QRegularExpression loop(QStringLiteral("(^|[\\s;&|(])(while|until|for)\\s"));
    return loop.match(QString::fromUtf8(command)).hasMatch();
}

// One step of findTop's climb. The first entry is the socket's holder, with empty arguments and
// kind; each later one is the parent of the entry before it.
struct Walked
{
    ProcessInfo process;
    QList<QByteArray> arguments;
    Launchers::Kind kind;
};

// Remembers what was read about each pid for the length of one call, so that every test in a walk
// judges the same record even if the process changes or ends meanwhile. It must not outlive the
// call, since its entries are never refreshed.
class Table
{
public:
    explicit Table(ProcessControl &processes) : m_processes(processes) {}

    std::optional<ProcessInfo> info(qint32 pid)
    {
        // A failed read is stored too, as nullopt, and a pid of 0 or below is never looked up. The
        // result is returned by value because a later insert may move the hash's entries.
        auto it = m_info.constFind(pid);
        if (it == m_info.constEnd())
            it = m_info.insert(pid, pid > 0 ? m_processes.info(pid) : std::nullopt);
        return *it;
    }
    QList<QByteArray> arguments(qint32 pid)
    {
        // An unreadable command line is kept as an empty list, so callers cannot tell it from one
        // that is really empty; classify gives neither a role.
        auto it = m_arguments.constFind(pid);
        if (it == m_arguments.constEnd())
            it =
                m_arguments.insert(pid, m_processes.commandLine(pid).value_or(QList<QByteArray>{}));
        return *it;
    }
    // This process and its ancestors.
    const QSet<qint32> &selfAndAncestors()
    {
        // Empty means not built yet. Unlike findTop, this walk crosses session borders. The
        // contains test ends it should reused pids form a loop, and a pid is inserted before it is
        // read, so an unreadable ancestor still counts.
        if (m_self.isEmpty()) {
            qint32 pid = m_processes.selfPid();
            for (int step = 0; pid > 0 && step < maxSteps && !m_self.contains(pid); ++step) {
                m_self.insert(pid);
                const std::optional<ProcessInfo> process = info(pid);
                pid = process ? process->ppid : 0;
            }
        }
        return m_self;
    }
    ProcessControl &processes() { return m_processes; }

private:
    ProcessControl &m_processes;
    QHash<qint32, std::optional<ProcessInfo>> m_info;
    QHash<qint32, QList<QByteArray>> m_arguments;
    QSet<qint32> m_self;
};

// Whether `path` is `folder` or lies below it.
bool isWithin(const QString &path, const QString &folder)
{
    // An empty folder would turn into the base "/" below and so contain every absolute path.
    if (folder.isEmpty())
        return false;
    // The closing slash keeps siblings apart: "/srv/app2/x.js" starts with "/srv/app" but not with
    // "/srv/app/".
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    return path == folder || path.startsWith(base);
}

// Whether the script an interpreter runs is the project's own: in the server's folder or
// below it, or a package's in a node_modules folder.
bool isProjectScript(const QByteArray &script, qint32 pid, const std::optional<QString> &folder,
                     ProcessControl &processes)
{
    QString path = QString::fromUtf8(script);
    if (!path.startsWith(u'/')) {
        // A relative script is resolved against the interpreter's present working directory; if
        // that cannot be read, the script is not taken for the project's and findTop stops
        // climbing there.
        const std::optional<QByteArray> cwd = processes.workingDirectory(pid);
        if (!cwd)
            return false;
        path = QString::fromUtf8(*cwd) + u'/' + path;
    }
    // Cleaned before comparing, so that "/srv/app/../tool.js" becomes "/srv/tool.js" and no longer
    // seems to lie in "/srv/app". This works on the text only and does not resolve symbolic links.
    path = QDir::cleanPath(path);
    if (path.contains(QStringLiteral("/node_modules/")))
        return true;
    return folder && isWithin(path, QDir::cleanPath(*folder));
}

// Names a process for the user, as in "npm run dev (pid 42)". The process's short command stands
// in when no arguments could be read.
QString describe(const ProcessInfo &process, const QList<QByteArray> &arguments)
{
    const QString text = Launchers::commandText(arguments);
    return QStringLiteral("%1 (pid %2)")
        .arg(text.isEmpty() ? process.command : text)
        .arg(process.pid);
}

// The reason collect gives for the job's top. The closing text also serves a subshell that findTop
// accepted by comparing it with its parent, which classify cannot recognise from the command line
// alone.
QString roleText(Launchers::Role role)
{
    switch (role) {
    case Launchers::Role::launcher:
        return QStringLiteral("the launcher");
    case Launchers::Role::passThrough:
        return QStringLiteral("a runner that passes the server's life on");
    case Launchers::Role::shell:
        return QStringLiteral("a shell running the server");
    case Launchers::Role::script:
        return QStringLiteral("the project's script running the server");
    case Launchers::Role::other:
        break;
    }
    return QStringLiteral("a shell running the server's command");
}

} // namespace

namespace Launchers {

// Joins the words with spaces and adds no quotes, so the text is for display and cannot be split
// back into the same arguments. An empty list gives an empty string, which describe relies on.
QString commandText(const QList<QByteArray> &arguments)
{
    QStringList words;
    for (const QByteArray &argument : arguments)
        words << QString::fromUtf8(argument);
    return words.join(u' ');
}

// Judges a process by its command line alone. The wrapper flag is set only for a shell given a
// command without a loop; a script path is filled in only for Role::script, and findTop must still
// check that the script is the project's.
Kind classify(const QList<QByteArray> &arguments)
{
    if (arguments.isEmpty() || arguments.front().isEmpty())
        return {};
    const QByteArray program = baseName(arguments.front());
    const QList<QByteArray> rest = arguments.mid(1);

    if (isShellName(program)) {
        // A login shell, or one without a script or a command, is the user's prompt.
        if (arguments.front().startsWith('-'))
            return {};
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QByteArray &word = rest[i];
            if (word == "--")
                continue;
            if (word.startsWith('-') || word.startsWith('+')) {
                // Short options may be bundled, so "-lc" counts as "-c" and the next word is the
                // command. Long options are kept out, or the "c" in "--norc" would be taken for
                // it.
                if (!word.startsWith("--") && word.mid(1).contains('c')) {
                    const QByteArray command = rest.value(i + 1);
                    return {Role::shell, !hasLoop(command), {}};
                }
                // These options take a value, which must be skipped: in "bash -o pipefail run.sh"
                // the script is "run.sh", not "pipefail".
                if (word == "-o" || word == "+o" || word == "--rcfile" || word == "--init-file")
                    ++i;
                continue;
            }
            // A script, known by its own name when it is a launcher ("sh /usr/bin/nodemon").
            const Role known = roleByName(scriptName(word), rest.mid(i + 1));
            if (known != Role::other)
                return {known, false, {}};
            return {Role::shell, false, {}};
        }
        // Only options, or nothing at all: no script or command to judge by.
        return {};
    }

    if (isInterpreterName(program)) {
        qsizetype at = 0;
        bool watching = false;
        // Steps over the interpreter's options and notes on the way whether Node watches files.
        // "node --watch server.js" leaves `at` at 1 with `watching` set, which makes node itself
        // the launcher.
        while (at < rest.size() && rest[at].startsWith('-')) {
            const QByteArray &option = rest[at];
            watching = watching || option == "--watch" || option.startsWith("--watch-path") ||
                       option == "--watch-preserve-output";
            // Python's -m names a module, not a script: what it runs is the module's business.
            if ((program.startsWith("python") && option == "-m") || option == "-c" ||
                option == "-e" || option == "--eval")
                return {};
            ++at;
        }
        if (program.startsWith("node") && watching)
            return {Role::launcher, false, {}};
        // No script was named, as at an interactive prompt; the code below may therefore index
        // rest[at].
        if (at == rest.size())
            return {};
        // bun and deno have subcommands of their own: "bun run dev", "deno run main.ts".
        const Role own = roleByName(program, rest.mid(at));
        if (own != Role::other)
            return {own, false, {}};
        // Moves on to the script after the subcommand and its options: for "deno run --allow-net
        // main.ts", `at` goes from 0 to 2.
        if ((program == "deno" || program == "bun") && rest[at] == "run") {
            ++at;
            while (at < rest.size() && rest[at].startsWith('-'))
                ++at;
            if (at == rest.size())
                return {};
        }
        // Many launchers are scripts themselves: "node /app/node_modules/.bin/nodemon server.js"
        // shows as node, but it is nodemon that restarts the server.
        const Role known = roleByName(scriptName(rest[at]), rest.mid(at + 1));
        if (known != Role::other)
            return {known, false, {}};
        return {Role::script, false, rest[at]};
    }

    return {roleByName(program, rest), false, {}};
}

// Finds the highest ancestor that can be stopped along with the server, or nullopt when there is
// none above the holder. `others` maps the pids of other services' holders to their ports. Once
// the holder is confirmed, `loweredWhy` is written even if nullopt follows, so the caller can say
// why no launcher was offered.
std::optional<Top> findTop(const Service &service, const QHash<qint32, qint64> &others,
                           ProcessControl &processes, QString *loweredWhy)
{
    Table table(processes);
    const std::optional<ProcessInfo> holder = table.info(service.pid);
    // A different start time means the pid now belongs to another process, whose ancestors have
    // nothing to do with this service.
    if (!holder || (service.startTime && holder->startTime != *service.startTime))
        return std::nullopt;
    const quint32 user = processes.selfUid();
    // The outer optional says whether the read was tried, the inner one whether it succeeded, so a
    // failed read is not repeated for each ancestor.
    std::optional<std::optional<ProcessIdentity>> holderIdentity; // read when first needed

    // Runs from the bottom up: index 0 is the holder, and a higher index is an ancestor further
    // away.
    QList<Walked> chain{{*holder, {}, {}}};
    for (int step = 0; step < maxSteps; ++step) {
        const ProcessInfo &child = chain.back().process;
        if (child.pid == child.session)
            break; // nothing above the session's leader is in the session
        const std::optional<ProcessInfo> parent = table.info(child.ppid);
        if (!parent || parent->session != holder->session || parent->pid <= 1)
            break;
        // What it is first: for most servers the walk ends here, at a terminal or an editor.
        const QList<QByteArray> arguments = table.arguments(parent->pid);
        Kind kind = classify(arguments);
        if (kind.role == Role::other && !arguments.isEmpty() &&
            isShellName(baseName(arguments[0]))) {
            // A subshell: a copy of its parent shell that runs a command in its own job, as
            // "while ...; do node server.js; done &" typed at a prompt forks.
            const std::optional<ProcessInfo> above = table.info(parent->ppid);
            // A fork without exec keeps its parent's command line, hence the comparison. The
            // shared process group ties the child to this subshell, and a session leader is ruled
            // out because it is the prompt itself. The role is set without the wrapper flag, so
            // such a shell counts as one that may restart the server.
            if (above && table.arguments(above->pid) == arguments && child.pgrp == parent->pgrp &&
                parent->pid != parent->session)
                kind = {Role::shell, false, {}};
        }
        if (kind.role == Role::script &&
            !isProjectScript(kind.script, parent->pid, service.folderPath, processes))
            break;
        if (kind.role == Role::other)
            break;
        // A session leader is taken only when it is a launcher or a runner, as when a terminal
        // starts "npm run dev" directly. A shell or script leading the session is left alone,
        // since more than this server may depend on it.
        const bool leader = parent->pid == parent->session;
        if (leader && kind.role != Role::launcher && kind.role != Role::passThrough)
            break;
        // Stopping an ancestor of this very process would end the stop halfway.
        if (table.selfAndAncestors().contains(parent->pid))
            break;
        if (!holderIdentity)
            holderIdentity = processes.identity(holder->pid);
        // Each ancestor must belong to the user running this program and, where the holder's
        // identity is readable, to the holder's user as well.
        const std::optional<ProcessIdentity> identity = processes.identity(parent->pid);
        if (!identity || identity->uid != user ||
            (*holderIdentity && identity->uid != (*holderIdentity)->uid))
            break;
        chain.append({*parent, arguments, kind});
    }

    // Lowered until the job holds no other service: an ancestor of another service's holder
    // cannot go, and neither can anything above it.
    qsizetype topIndex = chain.size() - 1;
    QString lowered;
    QHash<qint32, qsizetype> indexOf;
    for (qsizetype i = 0; i < chain.size(); ++i)
        indexOf.insert(chain[i].process.pid, i);
    // Each other holder climbs until it meets the chain. With the server 300 at index 0, a shell
    // 200 at 1 and npm 100 at 2, another server whose parent is 100 hits index 2, so the top drops
    // to the shell. If its parent is 200 the top drops to 0 and nothing is left to offer. Holders
    // that are in the chain themselves are passed over.
    for (auto other = others.cbegin(); other != others.cend() && topIndex > 0; ++other) {
        std::optional<ProcessInfo> at = table.info(other.key());
        if (!at || at->session != holder->session || indexOf.contains(at->pid))
            continue;
        for (int step = 0; at && step < maxSteps; ++step) {
            const auto hit = indexOf.constFind(at->pid);
            if (hit != indexOf.constEnd()) {
                if (*hit <= topIndex) {
                    const Walked &removed = chain[*hit];
                    lowered = QStringLiteral("%1 also runs the server on port %2")
                                  .arg(describe(removed.process, removed.arguments))
                                  .arg(other.value());
                    topIndex = *hit - 1;
                }
                break;
            }
            if (at->ppid <= 1 || at->pid == at->session)
                break;
            at = table.info(at->ppid);
        }
    }
    if (loweredWhy)
        *loweredWhy = lowered;
    // Index 0 is the holder alone, and -1 arises when another service descends from the holder.
    if (topIndex <= 0)
        return std::nullopt;

    Top top;
    top.process = chain[topIndex].process;
    top.arguments = chain[topIndex].arguments;
    top.lowered = lowered;
    // Starts above the holder. Runners and plain "sh -c" wrappers end with the server; a launcher,
    // a script or any other shell in between may start it again.
    for (qsizetype i = 1; i <= topIndex; ++i) {
        const Kind &kind = chain[i].kind;
        if (kind.role != Role::passThrough && !(kind.role == Role::shell && kind.wrapper))
            top.restarts = true;
    }
    return top;
}

namespace {

// Lists the job breadth first from `roots`, then decides which members must be left. Only
// processes in the top's session are added to the roots. Every member gets a `why`; `left` stays
// empty unless one of the rules below applies.
QList<Member> collect(const ProcessInfo &top, const QList<ProcessInfo> &roots,
                      const QSet<qint32> &groups, quint64 after, const QSet<qint32> &holders,
                      ProcessControl &processes)
{
    Table table(processes);
    QHash<qint32, QList<ProcessInfo>> children;
    const QList<ProcessInfo> all = processes.allProcesses();
    for (const ProcessInfo &process : all)
        children[process.ppid].append(process);
    for (auto &list : children)
        std::sort(list.begin(), list.end(),
                  [](const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; });

    QList<Member> members;
    QSet<qint32> seen;
    for (const ProcessInfo &root : roots) {
        if (!seen.contains(root.pid)) {
            seen.insert(root.pid);
            members.append({root, table.arguments(root.pid), QString(), QString()});
        }
    }
    // A restart whose parent has gone meanwhile: new in one of the job's process groups, and
    // handed to a reaper outside the session, so no process of the session started it.
    QHash<qint32, qint32> sessionOf;
    for (const ProcessInfo &process : all)
        sessionOf.insert(process.pid, process.session);
    // Adds nothing for job(), which passes no groups. A parent absent from the snapshot yields -1
    // and so counts as outside the session.
    for (const ProcessInfo &process : all) {
        if (!groups.isEmpty() && groups.contains(process.pgrp) && process.startTime > after &&
            process.session == top.session && !seen.contains(process.pid) &&
            sessionOf.value(process.ppid, -1) != top.session) {
            seen.insert(process.pid);
            members.append({process, table.arguments(process.pid),
                            QStringLiteral("started in the job's process group %1 meanwhile")
                                .arg(process.pgrp),
                            QString()});
        }
    }
    // The list is its own queue: children appended here are visited later in the same loop. Hence
    // the index and the copied parent, as append may move the list's storage.
    for (qsizetype i = 0; i < members.size(); ++i) {
        const ProcessInfo parent = members[i].process;
        for (const ProcessInfo &child : children.value(parent.pid)) {
            // Those that left the session (setsid, daemons) are no longer the job's.
            if (child.session != top.session || seen.contains(child.pid))
                continue;
            seen.insert(child.pid);
            members.append({child, table.arguments(child.pid),
                            QStringLiteral("started by %1").arg(parent.pid), QString()});
        }
    }

    const quint32 user = processes.selfUid();
    const Kind topKind = classify(table.arguments(top.pid));
    QHash<quint64, QSet<qint32>> namespaceMembers; // by pid namespace: the job's processes in it
    QHash<qint32, ProcessIdentity> identities;
    // All identities are read before any member is judged, because the pid 1 rule further down
    // needs to know every job member in a namespace.
    for (const Member &member : std::as_const(members)) {
        if (const std::optional<ProcessIdentity> identity =
                processes.identity(member.process.pid)) {
            identities.insert(member.process.pid, *identity);
            namespaceMembers[identity->pidNamespace].insert(member.process.pid);
        }
    }
    for (Member &member : members) {
        const qint32 pid = member.process.pid;
        const bool holder = holders.contains(pid);
        // Holding the socket outranks being the top; the last case is left for roots other than
        // the top, as added processes already have their reason.
        if (holder)
            member.why = QStringLiteral("it holds the server's socket");
        else if (pid == top.pid)
            member.why = roleText(topKind.role);
        else if (member.why.isEmpty())
            member.why = QStringLiteral("in the launcher's job");

        // The first rule that applies gives the reason, and the identity must be known before the
        // rules below can use it.
        if (table.selfAndAncestors().contains(pid)) {
            member.left = QStringLiteral("it runs this stop");
            continue;
        }
        const auto identity = identities.constFind(pid);
        if (identity == identities.constEnd()) {
            member.left = QStringLiteral("it could not be read");
            continue;
        }
        if (identity->uid != user) {
            member.left = QStringLiteral("it belongs to another user");
            continue;
        }
        // The counterpart of findTop's rule for session leaders, with the socket's holder as a
        // further exception, since it is the server to be stopped.
        if (pid == member.process.session && !holder &&
            !(pid == top.pid &&
              (topKind.role == Role::launcher || topKind.role == Role::passThrough))) {
            member.left = QStringLiteral("it leads the session");
            continue;
        }
        if (identity->namespacePid == 1 && pid != 1) {
            // Ending a namespace's init ends every process in it: only when all are the job's.
            const QSet<qint32> &inJob = namespaceMembers.value(identity->pidNamespace);
            // A namespace number of 0 identifies nothing to compare, so the process is left.
            // Otherwise one process outside the job is enough: if the job holds 500 and 510 of a
            // namespace and 620 is in it too, its pid 1 is left.
            bool alone = identity->pidNamespace != 0;
            for (const ProcessInfo &process : std::as_const(all)) {
                if (!alone)
                    break;
                if (inJob.contains(process.pid))
                    continue;
                const std::optional<ProcessIdentity> other = processes.identity(process.pid);
                alone = !other || other->pidNamespace != identity->pidNamespace;
            }
            if (!alone) {
                member.left = QStringLiteral("it is pid 1 of a pid namespace that holds processes "
                                             "outside the job, which would end with it");
                continue;
            }
        }
    }
    return members;
}

} // namespace

// The job as it stands now: the top and its descendants in the session. With no groups given, the
// search for orphaned restarts is off.
QList<Member> job(const ProcessInfo &top, const QSet<qint32> &holders, ProcessControl &processes)
{
    return collect(top, {top}, {}, 0, holders, processes);
}

// Lists the job again once some of it may have ended. `roots` stand in for a top that may be gone,
// while `groups` and `after` pick up processes started since whose parents have already exited;
// `top` still supplies the session.
QList<Member> rejoin(const ProcessInfo &top, const QList<ProcessInfo> &roots,
                     const QSet<qint32> &groups, quint64 after, const QSet<qint32> &holders,
                     ProcessControl &processes)
{
    return collect(top, roots, groups, after, holders, processes);
}

// Names what would start the top again from outside the job, or gives an empty string. The nearest
// supervising ancestor wins over a systemd unit, so a pm2 that runs inside a unit is reported as
// pm2.
QString supervisor(const ProcessInfo &top, ProcessControl &processes)
{
    Table table(processes);
    std::optional<ProcessInfo> at = table.info(top.ppid);
    for (int step = 0; at && at->pid > 0 && step < maxSteps; ++step) {
        const QList<QByteArray> arguments = table.arguments(at->pid);
        QByteArray name = baseName(arguments.value(0)).toLower();
        // Some supervisors run as scripts: "python3 /usr/bin/supervisord" is known by its second
        // word.
        if (isInterpreterName(name) && arguments.size() > 1)
            name = scriptName(arguments.value(1)).toLower();
        const bool forever = arguments.size() > 1 && arguments[1].contains("/forever/");
        if (name == "pm2" || name == "supervisord" || name == "forever" || forever)
            return QStringLiteral("the supervisor %1").arg(describe(*at, arguments));
        if (at->ppid <= 0 || at->pid == 1)
            break;
        at = table.info(at->ppid);
    }
    // A systemd service unit restarts what it runs when told to; a scope (a terminal, a login)
    // does not.
    const QByteArray group = processes.controlGroup(top.pid).value_or(QByteArray());
    const QByteArray unit = baseName(group);
    if (unit.endsWith(".service") && !unit.startsWith("user@"))
        return QStringLiteral("the systemd unit %1").arg(QString::fromUtf8(unit));
    return QString();
}

} // namespace Launchers
