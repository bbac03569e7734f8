/*
 * Runs the launcher rules against process trees held in a table, so no real process is read or
 * signalled. TreeProcesses answers the process queries from that table, and build() fills it with
 * a named tree and returns the pid that holds the server's port. The tests then walk the steps of
 * a stop: telling what a command line is, finding the top of the job, listing its members, finding
 * a restart, and naming a supervisor. Start times are pid times 7 throughout, so a higher pid also
 * means a younger process. A test that signals must set handles first, because open() returns null
 * without it.
 */
#include "Core/Launchers.h"
#include "Core/ServiceActions.h"

#include <QtTest>

// Lets addColumn and QFETCH carry the role in a QVariant. The macro has to stand at global scope
// and ahead of the first use as a column type.
Q_DECLARE_METATYPE(Launchers::Role)

namespace {

// A process tree from a table, as a terminal would leave one.
class TreeProcesses final : public ProcessControl
{
public:
    // The defaults describe an ordinary process of the caller's own uid, sitting in the project's
    // folder, so a tree spells out just what differs.
    struct Entry
    {
        qint32 ppid = 0;
        qint32 pgrp = 0;
        qint32 session = 0;
        QList<QByteArray> arguments;
        // The same folder serviceAt() gives the service: a relative script such as manage.py
        // therefore lies inside the project.
        QByteArray cwd = "/home/u/shop";
        // Equal to selfUid(). Tree::otherUser sets 1001 on the launcher to make it someone else's.
        quint32 uid = 1000;
        qint32 namespacePid = 0; // 0: the pid itself
        // Equal numbers mean a shared pid namespace. jobGuards() uses 77 for the one that was
        // split off.
        quint64 pidNamespace = 1;
        // Empty reads as unknown: controlGroup() then answers nullopt, not an empty path.
        QByteArray group; // control group
    };
    // Being a key here is what being alive means: the queries by pid answer nullopt for a missing
    // one, and a signal ends a process by removing its row.
    QHash<qint32, Entry> table;
    qint32 self = 9000; // the stop's own process, outside every tree below
    // With handles, SIGTERM or SIGKILL ends a process of the table, and with it the processes
    // it ends on that signal (npm its script's shell).
    bool handles = false;
    // From a signalled pid to the processes that go down with it. Those are not entered in
    // signalled, which lets a test tell a direct signal from a side effect.
    QHash<qint32, QList<qint32>> endsOnSignal;
    // In the order the signals arrived. A probe with signal 0 leaves no entry.
    QList<qint32> signalled;

    std::optional<quint64> startTime(qint32 pid) override
    {
        // Reproducible and different for each pid: 20 started at 140, 23 at 161. info() and
        // serviceAt() use the same formula and must change together with this one.
        return table.contains(pid) ? std::optional<quint64>(quint64(pid) * 7) : std::nullopt;
    }
    std::optional<QString> commandName(qint32) override { return std::nullopt; }
    std::unique_ptr<ProcessHandle> open(qint32 pid) override
    {
        // With handles off nothing can be signalled, so tests that merely read a tree leave it
        // whole. The handle returned below refers back to this object, which has to outlive it.
        if (!handles || !table.contains(pid))
            return nullptr;
        return std::make_unique<Handle>(pid, *this);
    }
    std::optional<ProcessInfo> info(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        const Entry &e = table[pid];
        // The name is the last path part of the first argument: "/usr/share/code/code" gives
        // "code", "-bash" stays as it is. value(0) makes an empty argument list come out as an
        // empty name instead of an invalid access.
        return ProcessInfo{pid,
                           e.ppid,
                           e.pgrp,
                           quint64(pid) * 7,
                           QString::fromUtf8(e.arguments.value(0).split('/').last()),
                           e.session};
    }
    std::optional<QList<QByteArray>> commandLine(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        return table[pid].arguments;
    }
    QList<ProcessInfo> allProcesses() override
    {
        QList<ProcessInfo> all;
        // Dereferencing info() is fine as the key comes from the table itself. QHash iterates in
        // no fixed order, so the parents-first order that jobGuards() expects has to come from the
        // code under test.
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            all.append(*info(it.key()));
        return all;
    }
    std::optional<ProcessIdentity> identity(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        const Entry &e = table[pid];
        return ProcessIdentity{e.uid, e.namespacePid ? e.namespacePid : pid, e.pidNamespace};
    }
    std::optional<QByteArray> workingDirectory(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        return table[pid].cwd;
    }
    std::optional<QByteArray> controlGroup(qint32 pid) override
    {
        if (!table.contains(pid) || table[pid].group.isEmpty())
            return std::nullopt;
        return table[pid].group;
    }
    qint32 selfPid() override { return self; }
    quint32 selfUid() override { return 1000; }

    // Holds the pid alone and looks in the table again at each call. That is how a handle opened
    // earlier notices that its process ended along with another one.
    class Handle final : public ProcessHandle
    {
    public:
        Handle(qint32 pid, TreeProcesses &tree) : m_pid(pid), m_tree(tree) {}
        qint32 pid() const override { return m_pid; }
        SignalResult sendSignal(int signal) override
        {
            // Also the answer for a process that an earlier signal took down with its parent; it
            // is not recorded as signalled.
            if (!m_tree.table.contains(m_pid))
                return SignalResult::gone;
            // Signal 0 just asks whether the process exists, as with kill(2). Any other number
            // ends it at once: no delay and no ignored SIGTERM is modelled here.
            if (signal != 0) {
                m_tree.signalled.append(m_pid);
                m_tree.table.remove(m_pid);
                // value() yields an empty list for a pid without an entry, so a process normally
                // ends alone.
                for (const qint32 ended : m_tree.endsOnSignal.value(m_pid))
                    m_tree.table.remove(ended);
            }
            return SignalResult::delivered;
        }
        bool hasExited() override { return !m_tree.table.contains(m_pid); }

    private:
        qint32 m_pid;
        TreeProcesses &m_tree;
    };

    // Returns the row so that a test can adjust uid, namespace or group. Inserting into a QHash
    // may move its entries, so finish with one reference before adding the next process.
    Entry &add(qint32 pid, qint32 ppid, qint32 pgrp, qint32 session, const char *line)
    {
        Entry &e = table[pid];
        e.ppid = ppid;
        e.pgrp = pgrp;
        e.session = session;
        // Splits at each space and knows no quotes: "sh -c node --watch server.js" becomes five
        // arguments, not three.
        e.arguments = QByteArray(line).split(' ');
        return e;
    }
};

QList<QByteArray> words(const char *line)
{
    // The same plain split as in add(). An argument that contains spaces needs a list written out
    // by hand, as the restart loop in classify_data() has.
    return QByteArray(line).split(' ');
}

Service serviceAt(qint32 pid, qint64 port)
{
    Service service;
    service.pid = pid;
    service.port = port;
    // Has to agree with TreeProcesses::startTime(), or the service would describe a different
    // process from the row under its pid.
    service.startTime = quint64(pid) * 7;
    service.folderPath = QStringLiteral("/home/u/shop");
    return service;
}

// The trees of the guards table: a terminal's login shell (pid 10) leads session 10.
enum class Tree
{
    npmWatch,       // -bash > npm run dev > sh -c > node --watch > node server.js
    editor,         // -bash > editor > node server.js
    ideLeader,      // an IDE leads its session and runs the server in a group of its own
    nodemonLeads,   // a terminal runs nodemon directly: it leads the session
    concurrently,   // -bash > npm run dev > concurrently > two servers
    subshellLoop,   // -bash > bash (a subshell running a loop) > node server.js
    foregroundLoop, // -bash itself runs the loop
    projectScript,  // -bash > python3 manage.py runserver > python3 manage.py (the holder)
    foreignScript,  // -bash > python3 /opt/notebook/run.py > node server.js
    otherUser,      // -bash > sudo'd npm run dev of another user > node
    callerAbove,    // the stop runs inside the watcher's job: the walk ends below it
    leftSession,    // npm run dev > setsid node server.js
};

} // namespace

// Placed after the closing brace since the macro specialises a Qt template at global scope. Names
// from the unnamed namespace are still visible here.
Q_DECLARE_METATYPE(Tree)

class Tst_launchers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls a slot ending in _data first and then runs the slot of the plain name once per
    // row, so the two names must stay in step.
    void classify_data();
    void classify();
    void top_data();
    void top();
    void jobGuards_data();
    void jobGuards();
    void rejoinFindsARestartWhoseParentEnded();
    void stopCountsWhatTheJobEndedBeforeItsTurn();
    void supervisor_data();
    void supervisor();
};

// The rows go by role: launcher, passThrough, shell, script, other. Wrapper is true just for the
// two shells whose -c runs a single plain command.
void Tst_launchers::classify_data()
{
    using Launchers::Role;
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<Role>("role");
    QTest::addColumn<bool>("wrapper");

    QTest::newRow("nodemon script")
        << words("node /usr/lib/node_modules/nodemon/bin/nodemon.js app.js") << Role::launcher
        << false;
    // The interpreter in front is looked through: nodemon counts the same behind sh as behind
    // node.
    QTest::newRow("nodemon run by a shell")
        << words("/bin/sh /tmp/bin/nodemon ./server") << Role::launcher << false;
    QTest::newRow("npm run dev") << words("node /usr/bin/npm run dev") << Role::launcher << false;
    // npm sets its own process title, so its command line can read back without node in front.
    QTest::newRow("npm's title read as words") << words("npm run dev") << Role::launcher << false;
    QTest::newRow("npm start") << words("npm start") << Role::launcher << false;
    QTest::newRow("pnpm dev") << words("node /usr/local/bin/pnpm dev") << Role::launcher << false;
    QTest::newRow("yarn script") << words("node /usr/share/yarn/bin/yarn.js dev") << Role::launcher
                                 << false;
    QTest::newRow("bun run") << words("bun run dev") << Role::launcher << false;
    // Here node's own flag makes the launcher, not the name of the script. The next row has the
    // flag with a value attached.
    QTest::newRow("node --watch") << words("node --watch server.js") << Role::launcher << false;
    QTest::newRow("node --watch-path")
        << words("node --watch-path=src server.js") << Role::launcher << false;
    // The flag is what counts: "nest start" without it is a plain script in a row further down.
    QTest::newRow("nest start --watch")
        << words("node /app/node_modules/.bin/nest start --watch") << Role::launcher << false;
    QTest::newRow("tsx watch") << words("node /app/node_modules/.bin/tsx watch src/index.ts")
                               << Role::launcher << false;
    QTest::newRow("next dev") << words("node /app/node_modules/.bin/next dev") << Role::launcher
                              << false;
    // cargo runs its subcommands as separate programs and passes them their own name, hence
    // "cargo-watch watch". Both spellings have to come out alike.
    QTest::newRow("cargo-watch") << words("/home/u/.cargo/bin/cargo-watch watch -x run")
                                 << Role::launcher << false;
    QTest::newRow("cargo watch") << words("cargo watch -x run") << Role::launcher << false;
    QTest::newRow("watchexec") << words("watchexec -r -- python3 app.py") << Role::launcher
                               << false;
    QTest::newRow("air") << words("/home/u/go/bin/air -c .air.toml") << Role::launcher << false;
    QTest::newRow("dotnet watch") << words("dotnet watch run") << Role::launcher << false;

    QTest::newRow("npx") << words("node /usr/bin/npx vite") << Role::passThrough << false;
    // The subcommand decides for npm: run and start are launchers, exec passes through, and
    // install further down is neither.
    QTest::newRow("npx titled npm exec") << words("npm exec vite") << Role::passThrough << false;
    QTest::newRow("cargo run") << words("cargo run --release") << Role::passThrough << false;
    QTest::newRow("go run") << words("go run .") << Role::passThrough << false;
    QTest::newRow("dotnet run") << words("dotnet run") << Role::passThrough << false;
    QTest::newRow("bundle exec") << words("bundle exec rails s") << Role::passThrough << false;
    QTest::newRow("poetry run") << words("poetry run uvicorn app:app") << Role::passThrough
                                << false;
    QTest::newRow("uv run") << words("uv run flask run") << Role::passThrough << false;
    QTest::newRow("pipenv run") << words("pipenv run python app.py") << Role::passThrough << false;

    QTest::newRow("sh -c, a plain wrapper") << words("sh -c vite") << Role::shell << true;
    // The c may be bundled with other short options, so comparing with "-c" alone would miss this
    // one.
    QTest::newRow("bash -ec") << words("/bin/bash -ec vite") << Role::shell << true;
    // Written as a list since words() would cut the script at its spaces. A shell that loops can
    // start the server again, so it is more than a wrapper.
    QTest::newRow("sh -c with a restart loop")
        << QList<QByteArray>{"sh", "-c", "while :; do node server.js; done"} << Role::shell
        << false;
    QTest::newRow("a shell running a script") << words("bash ./dev.sh") << Role::shell << false;
    // The option -o takes a value: errexit has to be skipped to find ./dev.zsh as the script.
    QTest::newRow("zsh with options and a script")
        << words("zsh -o errexit ./dev.zsh") << Role::shell << false;

    QTest::newRow("Django's manage.py")
        << words("python3 manage.py runserver") << Role::script << false;
    // The version in the interpreter's name must not hide it, and a script called watch.py is no
    // launcher for its name.
    QTest::newRow("python3.11") << words("python3.11 watch.py") << Role::script << false;
    QTest::newRow("php artisan serve") << words("php artisan serve") << Role::script << false;

    QTest::newRow("login shell") << words("-bash") << Role::other << false;
    // The leading dash of a login shell outweighs the -c that would make another shell a wrapper.
    QTest::newRow("login shell with -c") << words("-bash -c vite") << Role::other << false;
    QTest::newRow("interactive bash") << words("bash -i") << Role::other << false;
    QTest::newRow("a bare shell") << words("/usr/bin/zsh") << Role::other << false;
    // A module name is no script file, so there is no path to hold against the project's folder.
    QTest::newRow("python -m") << words("python3 -m http.server") << Role::other << false;
    // Not launchers by name; scripts all the same, the project's if they lie in its folder.
    QTest::newRow("next start") << words("node /app/node_modules/.bin/next start") << Role::script
                                << false;
    QTest::newRow("nest start without --watch")
        << words("node /app/node_modules/.bin/nest start") << Role::script << false;
    QTest::newRow("npm install") << words("npm install") << Role::other << false;
    QTest::newRow("a server") << words("node_modules/.bin/vite") << Role::other << false;
    QTest::newRow("tmux") << words("tmux new -s dev") << Role::other << false;
    QTest::newRow("an editor") << words("/usr/share/code/code --type=renderer") << Role::other
                               << false;
    // Nothing comes in two forms, no argument at all and one empty argument. Neither may be read
    // as though it held a program name.
    QTest::newRow("empty") << QList<QByteArray>{} << Role::other << false;
    QTest::newRow("empty program") << QList<QByteArray>{""} << Role::other << false;
}

void Tst_launchers::classify()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(Launchers::Role, role);
    QFETCH(bool, wrapper);
    const Launchers::Kind kind = Launchers::classify(arguments);
    QCOMPARE(kind.role, role);
    QCOMPARE(kind.wrapper, wrapper);
}

namespace {

// Builds one tree of the table; returns the server's holder and fills in the other services.
qint32 build(Tree tree, TreeProcesses &p, QHash<qint32, qint64> &others)
{
    // These two rows stand above or beside each tree. The shell leads session 10 and group 10,
    // while the jobs it starts get groups of their own within that session.
    p.add(10, 5, 10, 10, "-bash");
    p.add(5, 1, 5, 5, "tmux new -s dev"); // the terminal's server, its own session
    switch (tree) {
    case Tree::npmWatch:
        p.add(20, 10, 20, 10, "npm run dev");
        p.add(21, 20, 20, 10, "sh -c node --watch server.js");
        p.add(22, 21, 20, 10, "node --watch server.js");
        p.add(23, 22, 20, 10, "node server.js");
        return 23;
    // The editor leads the job's group just as npm does in the tree above, so leading a group
    // cannot be enough to make a process the top.
    case Tree::editor:
        p.add(20, 10, 20, 10, "/usr/share/code/code .");
        p.add(21, 20, 20, 10, "node server.js");
        return 21;
    case Tree::ideLeader:
        p.add(30, 1, 30, 30, "/opt/idea/bin/java -jar idea.jar");
        p.add(31, 30, 31, 30, "node server.js");
        return 31;
    // Pid 30 leads its group and its session at once. A rule that passed over all session leaders
    // would lose this launcher.
    case Tree::nodemonLeads:
        p.add(30, 5, 30, 30, "node /usr/local/bin/nodemon server.js");
        p.add(31, 30, 30, 30, "sh -c node server.js");
        p.add(32, 31, 30, 30, "node server.js");
        return 32;
    // Pids 22 and 24 are siblings under concurrently. The entry in others tells the search that
    // pid 25 serves port 3001, which makes 20 and 21 shared by two servers.
    case Tree::concurrently:
        p.add(20, 10, 20, 10, "npm run dev");
        p.add(21, 20, 20, 10, "node /home/u/shop/node_modules/.bin/concurrently api web");
        p.add(22, 21, 20, 10, "sh -c node api.js");
        p.add(23, 22, 20, 10, "node api.js");
        p.add(24, 21, 20, 10, "sh -c node web.js");
        p.add(25, 24, 20, 10, "node web.js");
        others.insert(25, 3001);
        return 23;
    // The subshell is a fork and keeps the arguments "-bash", so its command line looks like the
    // login shell's. What sets it apart is that it leads group 20 but not session 10.
    case Tree::subshellLoop:
        p.add(20, 10, 20, 10, "-bash");
        p.add(21, 20, 20, 10, "node server.js");
        return 21;
    // The server hangs directly below the login shell, in a group of its own, with no process in
    // between that could be ended instead.
    case Tree::foregroundLoop:
        p.add(21, 10, 21, 10, "node server.js");
        return 21;
    // Both processes have the same command line. The relative path together with the default cwd
    // places manage.py in the project, unlike the absolute path in the next tree.
    case Tree::projectScript:
        p.add(20, 10, 20, 10, "python3 manage.py runserver");
        p.add(21, 20, 20, 10, "python3 manage.py runserver");
        return 21;
    case Tree::foreignScript:
        p.add(20, 10, 20, 10, "python3 /opt/notebook/run.py");
        p.add(21, 20, 20, 10, "node server.js");
        return 21;
    case Tree::otherUser:
        // Just the launcher changes hands; the server keeps uid 1000.
        p.add(20, 10, 20, 10, "npm run dev").uid = 1001;
        p.add(21, 20, 20, 10, "node server.js");
        return 21;
    case Tree::callerAbove:
        p.add(20, 10, 20, 10, "npm run dev");
        p.add(21, 20, 20, 10, "node /home/u/shop/node_modules/.bin/nodemon server.js");
        p.add(22, 21, 20, 10, "node server.js");
        // Makes npm the stop's own process: ending it would end the stop as well, so the search
        // must settle for nodemon below it.
        p.self = 20;
        return 22;
    // The parent link to npm is still there, but group and session are both 21 now. Following
    // parents alone would lead back to npm.
    case Tree::leftSession:
        p.add(20, 10, 20, 10, "npm run dev");
        p.add(21, 20, 21, 21, "node server.js");
        return 21;
    }
    // Each enumerator returns above; this covers values outside the enum.
    return 0;
}

} // namespace

void Tst_launchers::top_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<int>("top"); // 0: none
    QTest::addColumn<bool>("restarts");
    // The reason the top was moved down. It stays empty when nothing forced that, also where there
    // is no top.
    QTest::addColumn<QString>("lowered");

    QTest::newRow("npm run dev > node --watch: npm") << Tree::npmWatch << 20 << true << QString();
    QTest::newRow("an editor running the server") << Tree::editor << 0 << false << QString();
    QTest::newRow("an IDE leading its session") << Tree::ideLeader << 0 << false << QString();
    QTest::newRow("nodemon leading the session") << Tree::nodemonLeads << 30 << true << QString();
    // npm and concurrently both carry the server on 3001 too, so the top sinks to 22, the sh -c
    // around api.js. That shell restarts nothing, hence false. The text names 21, the closest
    // process the two servers share.
    QTest::newRow("concurrently, two servers: lowered to the wrapper")
        << Tree::concurrently << 22 << false
        << QStringLiteral("node /home/u/shop/node_modules/.bin/concurrently api web (pid 21) "
                          "also runs the server on port 3001");
    QTest::newRow("a subshell running a loop") << Tree::subshellLoop << 20 << true << QString();
    QTest::newRow("a loop of the login shell itself")
        << Tree::foregroundLoop << 0 << false << QString();
    QTest::newRow("the project's manage.py") << Tree::projectScript << 20 << true << QString();
    QTest::newRow("a script from elsewhere") << Tree::foreignScript << 0 << false << QString();
    QTest::newRow("another user's launcher") << Tree::otherUser << 0 << false << QString();
    QTest::newRow("the stop's own ancestors") << Tree::callerAbove << 21 << true << QString();
    QTest::newRow("a server that left the session") << Tree::leftSession << 0 << false << QString();
}

void Tst_launchers::top()
{
    QFETCH(Tree, tree);
    QFETCH(int, top);
    QFETCH(bool, restarts);
    QFETCH(QString, lowered);
    TreeProcesses p;
    QHash<qint32, qint64> others;
    const qint32 holder = build(tree, p, others);
    QString why;
    const std::optional<Launchers::Top> found =
        Launchers::findTop(serviceAt(holder, 3000), others, p, &why);
    // No tree has a pid 0, so 0 can mean that nothing was found.
    QCOMPARE(found ? found->process.pid : 0, top);
    // In the rows with top 0 the restarts column is not looked at.
    if (found)
        QCOMPARE(found->restarts, restarts);
    QCOMPARE(why, lowered);
}

void Tst_launchers::jobGuards_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("expected"); // pid:signalled or pid:left, in the job's order

    // 0: the whole npm job; 1: with a process that left by setsid and a sibling job; 2: the
    // watcher is pid 1 of a pid namespace with an unrelated process entered beside it; 3: the
    // same watcher alone in its namespace; 4: the job's top leads the session but is no
    // known launcher.
    QTest::newRow("npm's job, parents first") << 0 << QStringLiteral("20 21 22 23");
    // Pid 24 is in session 24, and pid 25 is in group 25 under the shell; neither shares group 20
    // with npm.
    QTest::newRow("setsid and a sibling job stay out") << 1 << QStringLiteral("20 21 22 23");
    // When the init of a pid namespace ends, the kernel kills all that is left in it. Ending 40
    // would take the unrelated 50 along, so 40 is left and 41 is ended by itself.
    QTest::newRow("namespace init beside an unrelated process")
        << 2 << QStringLiteral("40:left 41");
    QTest::newRow("namespace init alone") << 3 << QStringLiteral("40 41");
    // Compare Tree::nodemonLeads, where a session leader is accepted as the top because it is a
    // known launcher.
    QTest::newRow("a shell leading the session") << 4 << QStringLiteral("30:left 31");
}

void Tst_launchers::jobGuards()
{
    QFETCH(int, variant);
    QFETCH(QString, expected);
    TreeProcesses p;
    QHash<qint32, qint64> others;
    qint32 top = 20;
    QSet<qint32> holders{23};
    // Built for all variants. In 2 to 4, where top is 40 or 30, npm's tree is a bystander that
    // must not turn up in the result.
    build(Tree::npmWatch, p, others);
    if (variant == 1) {
        p.add(24, 23, 24, 24, "node worker.js"); // setsid: a session of its own
        p.add(25, 10, 25, 10, "vim server.js");  // the shell's other job
    } else if (variant == 2 || variant == 3) {
        // unshare -p -f nodemon: the watcher is its namespace's init.
        auto &init = p.add(40, 10, 40, 10, "node /usr/local/bin/nodemon server.js");
        // The host sees pid 40, its own namespace sees pid 1; that number is what marks an init.
        init.namespacePid = 1;
        init.pidNamespace = 77;
        auto &server = p.add(41, 40, 40, 10, "node server.js");
        server.namespacePid = 2;
        server.pidNamespace = 77;
        if (variant == 2) {
            auto &entered = p.add(50, 10, 50, 10, "sleep 600"); // nsenter'd beside it
            entered.namespacePid = 3;
            entered.pidNamespace = 77;
        }
        top = 40;
        holders = {41};
    } else if (variant == 4) {
        p.add(30, 5, 30, 30, "sh -c ./loop.sh");
        p.add(31, 30, 30, 30, "node server.js");
        top = 30;
        holders = {31};
    }
    // info() is dereferenced unchecked, so top has to be in the table: 20 from build(), or 40 or
    // 30 added above.
    const QList<Launchers::Member> members = Launchers::job(*p.info(top), holders, p);
    QStringList got;
    for (const Launchers::Member &member : members)
        got << (member.left.isEmpty() ? QString::number(member.process.pid)
                                      : QStringLiteral("%1:left").arg(member.process.pid));
    QCOMPARE(got.join(u' '), expected);
    // A member that is left needs a reason for belonging to the job just as much as one that gets
    // signalled.
    for (const Launchers::Member &member : members)
        QVERIFY2(!member.why.isEmpty(), qPrintable(QString::number(member.process.pid)));
}

void Tst_launchers::rejoinFindsARestartWhoseParentEnded()
{
    // npm has ended and node --watch with it; the server it had just started again was
    // handed to init, still in npm's group.
    TreeProcesses p;
    p.add(10, 5, 10, 10, "-bash");
    p.add(20, 10, 20, 10, "npm run dev");
    p.add(30, 1, 20, 10, "node server.js");     // the restart, reparented, newer than the job
    p.add(3, 1, 20, 10, "node old-sidecar.js"); // older than the job: not a restart of it
    p.add(40, 1, 40, 10, "node elsewhere.js");  // another group
    p.add(35, 10, 20, 10, "tee dev.log");       // new in the group, but the shell's child
    // Taken before the row goes: rejoin() has to work from what was remembered of npm, as the
    // table no longer knows it.
    const ProcessInfo top = *p.info(20);
    p.table.remove(20);
    // The cut-off is 25 * 7 = 175. Pid 30 started at 210 and counts; pid 3 started at 21 and is
    // too old. Pid 35, at 245, is young enough, but its parent is the living shell.
    const QList<Launchers::Member> members =
        Launchers::rejoin(top, {}, QSet<qint32>{20}, quint64(25) * 7, {}, p);
    // A failed QCOMPARE returns from the test, so front() below is not reached on an empty list.
    QCOMPARE(members.size(), 1);
    QCOMPARE(members.front().process.pid, 30);
    QVERIFY(members.front().left.isEmpty());
}

void Tst_launchers::stopCountsWhatTheJobEndedBeforeItsTurn()
{
    // npm ends its script's shell on SIGTERM, often before the stop comes to that shell: it
    // was stopped with its job, not found gone.
    TreeProcesses p;
    QHash<qint32, qint64> others;
    Service service = serviceAt(build(Tree::npmWatch, p, others), 3000);
    // Pid and start time, 140, match the row of npm, so that reference and table mean the same
    // process.
    service.launcher = ProcessRef{20, QStringLiteral("npm"), quint64(20) * 7};
    p.handles = true;
    // Signalling 20 removes 21 as well, before a stop that goes parents first can get to it.
    p.endsOnSignal.insert(20, {21});
    std::optional<ServiceActions::StopReport> report;
    ServiceActions::stop(
        service, p, ServiceActions::StopScope::withLauncher,
        [&](const ServiceActions::StopReport &r) { report = r; }, others);
    // The callback may come after stop() has returned. The macro runs the event loop until the
    // report is there, or fails after its timeout.
    QTRY_VERIFY(report.has_value());
    QStringList got;
    for (const ServiceActions::StoppedProcess &stopped : *report)
        got << QStringLiteral("%1:%2").arg(stopped.process.pid).arg(int(stopped.outcome));
    const int ok = int(ServiceActions::StopOutcome::stopped);
    // One arg() call replaces all four %1, so this expects the same outcome for the four pids, in
    // that order.
    QCOMPARE(got.join(u' '), QStringLiteral("20:%1 21:%1 22:%1 23:%1").arg(ok));
    // 21 is missing here although it is reported as stopped: it ended with npm and got no signal.
    QCOMPARE(p.signalled, (QList<qint32>{20, 22, 23}));
}

void Tst_launchers::supervisor_data()
{
    QTest::addColumn<QString>("above"); // the command line above npm run dev; "" none
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QString>("said");

    // The control group is a scope, so only the process above gives the supervisor away. Its title
    // contains spaces and has to come back in one piece.
    QTest::newRow("pm2's daemon")
        << "PM2 v5.3.0: God Daemon (/home/u/.pm2)" << QByteArray("/user.slice/session-2.scope")
        << "the supervisor PM2 v5.3.0: God Daemon (/home/u/.pm2) (pid 8) may start it again";
    // Both clues are present here, a supervisor above and a service unit. The process is the one
    // that gets named.
    QTest::newRow("supervisord")
        << "/usr/bin/python3 /usr/bin/supervisord -n"
        << QByteArray("/system.slice/supervisor.service")
        << "the supervisor /usr/bin/python3 /usr/bin/supervisord -n (pid 8) may start it again";
    QTest::newRow("forever's monitor")
        << "node /usr/lib/node_modules/forever/bin/monitor app.js" << QByteArray()
        << "the supervisor node /usr/lib/node_modules/forever/bin/monitor app.js (pid 8) may "
           "start it again";
    // With no process above, the unit is named by the last part of the group's path.
    QTest::newRow("a systemd service unit")
        << "" << QByteArray("/system.slice/shop-dev.service")
        << "the systemd unit shop-dev.service may start it again";
    QTest::newRow("a terminal's scope") << ""
                                        << QByteArray("/user.slice/user-1000.slice/"
                                                      "user@1000.service/app.slice/"
                                                      "vte-spawn-1.scope")
                                        << "";
}

void Tst_launchers::supervisor()
{
    QFETCH(QString, above);
    QFETCH(QByteArray, group);
    QFETCH(QString, said);
    TreeProcesses p;
    if (!above.isEmpty())
        p.add(8, 1, 8, 8, "x").arguments = above.toUtf8().split(' ');
    // Without a supervisor npm sits directly under pid 1, which has no row, so the walk upwards
    // ends there.
    p.add(20, above.isEmpty() ? 1 : 8, 20, 20, "npm run dev").group = group;
    const QString text = Launchers::supervisor(*p.info(20), p);
    // The ending is added to a non-empty text only; the terminal's scope must yield nothing at
    // all.
    QCOMPARE(text.isEmpty() ? QString() : text + QStringLiteral(" may start it again"), said);
}

// A QCoreApplication will do: it supplies the event loop that QTRY_VERIFY needs and asks for no
// display. The moc output is included below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(Tst_launchers)
#include "tst_launchers.moc"
