#include "Core/Launchers.h"

#include <QtTest>

Q_DECLARE_METATYPE(Launchers::Role)

namespace {

// A process tree from a table: pid -> (parent, command line).
class TreeProcesses final : public ProcessControl
{
public:
    struct Entry
    {
        qint32 ppid;
        QList<QByteArray> arguments;
    };
    QHash<qint32, Entry> table;

    std::optional<quint64> startTime(qint32 pid) override { return quint64(pid) * 7; }
    std::optional<QString> commandName(qint32) override { return std::nullopt; }
    std::unique_ptr<ProcessHandle> open(qint32) override { return nullptr; }
    std::optional<ProcessInfo> info(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        return ProcessInfo{pid, table.value(pid).ppid, pid, quint64(pid) * 7,
                           QString::fromUtf8(table.value(pid).arguments.value(0))};
    }
    std::optional<QList<QByteArray>> commandLine(qint32 pid) override
    {
        if (!table.contains(pid))
            return std::nullopt;
        return table.value(pid).arguments;
    }
};

QList<QByteArray> words(const char *line)
{
    return QByteArray(line).split(' ');
}

} // namespace

class Tst_launchers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classify_data();
    void classify();
    void find();
};

void Tst_launchers::classify_data()
{
    using Launchers::Role;
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<Role>("role");

    QTest::newRow("nodemon script")
        << words("node /usr/lib/node_modules/nodemon/bin/nodemon.js app.js") << Role::launcher;
    QTest::newRow("nodemon run by a shell")
        << words("/bin/sh /tmp/bin/nodemon ./server") << Role::launcher;
    QTest::newRow("npm run dev") << words("node /usr/bin/npm run dev") << Role::launcher;
    QTest::newRow("npm renamed by its title") << QList<QByteArray>{"npm run dev"} << Role::launcher;
    QTest::newRow("npm start") << words("npm start") << Role::launcher;
    QTest::newRow("pnpm dev") << words("node /usr/local/bin/pnpm dev") << Role::launcher;
    QTest::newRow("yarn script") << words("node /usr/share/yarn/bin/yarn.js run dev")
                                 << Role::launcher;
    QTest::newRow("bun run") << words("bun run dev") << Role::launcher;
    QTest::newRow("next dev") << words("node /app/node_modules/.bin/next dev") << Role::launcher;
    QTest::newRow("cargo-watch") << words("/home/u/.cargo/bin/cargo-watch watch -x run")
                                 << Role::launcher;
    QTest::newRow("cargo watch") << words("cargo watch -x run") << Role::launcher;
    QTest::newRow("air") << words("/home/u/go/bin/air -c .air.toml") << Role::launcher;
    QTest::newRow("dotnet watch") << words("dotnet watch run") << Role::launcher;

    QTest::newRow("sh -c") << words("sh -c vite") << Role::passThrough;
    QTest::newRow("cargo run") << words("cargo run --release") << Role::passThrough;
    QTest::newRow("go run") << words("go run .") << Role::passThrough;
    QTest::newRow("npx") << words("node /usr/bin/npx vite") << Role::passThrough;

    QTest::newRow("interactive shell") << words("-bash") << Role::other;
    QTest::newRow("bash without a script") << words("bash -i") << Role::other;
    QTest::newRow("next start") << words("node /app/node_modules/.bin/next start") << Role::other;
    QTest::newRow("npm install") << words("npm install") << Role::other;
    QTest::newRow("a server") << words("node server.js") << Role::other;
    QTest::newRow("tmux") << words("tmux new -s dev") << Role::other;
    QTest::newRow("empty") << QList<QByteArray>{} << Role::other;
    QTest::newRow("a script merely named like one")
        << words("python3 /tmp/not-nodemon.py") << Role::other;
}

void Tst_launchers::classify()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(Launchers::Role, role);
    QCOMPARE(Launchers::classify(arguments), role);
}

void Tst_launchers::find()
{
    TreeProcesses tree;
    // npm run dev -> sh -c vite -> node vite (the server); a terminal's bash above npm.
    tree.table.insert(10, {1, words("-bash")});
    tree.table.insert(20, {10, words("node /usr/bin/npm run dev")});
    tree.table.insert(30, {20, words("sh -c vite")});
    tree.table.insert(40, {30, words("node /app/node_modules/.bin/vite")});
    // A server started from the terminal directly.
    tree.table.insert(50, {10, words("node server.js")});
    // Pass-through processes all the way up to init.
    tree.table.insert(60, {1, words("sh -c ./serve")});
    tree.table.insert(61, {60, words("./serve")});

    const std::optional<ProcessRef> launcher = Launchers::find(40, tree);
    QVERIFY(launcher);
    QCOMPARE(launcher->pid, 20);
    QCOMPARE(launcher->startTime, std::optional<quint64>(140));
    QCOMPARE(Launchers::find(50, tree), std::nullopt);
    QCOMPARE(Launchers::find(61, tree), std::nullopt);
    QCOMPARE(Launchers::find(99, tree), std::nullopt);
}

QTEST_GUILESS_MAIN(Tst_launchers)
#include "tst_launchers.moc"
