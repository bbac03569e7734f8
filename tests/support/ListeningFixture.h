#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real listening process of our own, started under any command name (the kernel names a
// process after the file it was started from, so a symlink named "node" gives comm "node").
// It exits when this object goes away: its standard input closes, and it is killed if need be.
class ListeningFixture
{
public:
    struct Options
    {
        QString command = QStringLiteral("listen_fixture");
        QStringList addresses;        // "127.0.0.1:0", "[::1]:0", "*:0", "[::]:0", ...
        QString workingDirectory;     // empty: the test's own
        int extraDescriptors = 0;     // open descriptors held besides the sockets
        bool busy = false;            // burn CPU
        bool http = false;            // answer every request with 204 No Content
        int workers = -1;             // >= 0: a pre-fork server with this many workers to start
        bool respawn = false;         // with workers: replace each worker that dies
        bool mainThreadExits = false; // serve from a second thread after the main one ends
        // Started through this command line (e.g. setpriv for another user) when not empty.
        QStringList launcher;
        // Where the named program goes, as a copy anyone may run, for a launcher whose user
        // cannot reach the build tree; empty: a symlink in a private temporary folder.
        QString programFolder;
        QString hostile; // answer as a hostile server instead: see hostile_server.c
        // A supervisor that opened the sockets for this child program, which inherits them
        // and counts as the one worker; the fixture itself only holds them.
        QStringList child;
        // A child started before listening, sent the sockets on passSockets().
        bool passToChild = false;
    };

    // Null when the fixture failed to start or to listen.
    static std::unique_ptr<ListeningFixture> start(const Options &options);
    ~ListeningFixture();

    ListeningFixture(const ListeningFixture &) = delete;
    ListeningFixture &operator=(const ListeningFixture &) = delete;

    qint32 pid() const { return m_pid; }
    // Bound ports in the order of Options::addresses.
    const QList<qint64> &ports() const { return m_ports; }
    qint64 port() const { return m_ports.value(0); }

    // Pids of the workers started so far, as the server reported them.
    QList<qint32> workers();
    // Asks a pre-fork server for one more worker; its pid, or 0 when none came.
    qint32 forkWorker();
    // Waits until the server reports a worker beyond the first `count`; false on time-out.
    bool waitForWorkers(int count);

    // With passToChild: sends the sockets to the child over a unix socket; false when it
    // did not report them passed.
    bool passSockets();

    // Ends the process and every worker now and waits for it.
    void stop();

    // Path of the fixture binary itself.
    static QString binaryPath();
    // A loopback port free now, for a server that has to come back on the same one.
    static qint64 freeLoopbackPort();
    // Writes, executable, a watcher in the manner of nodemon: it runs its arguments and runs
    // them again whenever a signal ends them.
    static bool writeRestartingWatcher(const QString &path);

private:
    ListeningFixture() = default;

    std::unique_ptr<QTemporaryDir> m_linkDir;
    QProcess m_process;
    qint32 m_pid = 0;
    QList<qint64> m_ports;
    QList<qint32> m_workers;
    QList<int> m_workerHandles; // pidfds: cleanup reaches these workers or none
    // The fixture's standard input, ours rather than QProcess's, so that it stays open for
    // workers whose parent has ended; closed by stop() or when the test process ends.
    int m_input = -1;
    void readWorkerLines();
};
