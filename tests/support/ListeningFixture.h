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
        QStringList addresses;    // "127.0.0.1:0", "[::1]:0", "*:0", "[::]:0", ...
        QString workingDirectory; // empty: the test's own
        int extraDescriptors = 0; // open descriptors held besides the sockets
        bool busy = false;        // burn CPU
        bool http = false;        // answer every request with 204 No Content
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

    // Ends the process now and waits for it.
    void stop();

    // Path of the fixture binary itself.
    static QString binaryPath();

private:
    ListeningFixture() = default;

    std::unique_ptr<QTemporaryDir> m_linkDir;
    QProcess m_process;
    qint32 m_pid = 0;
    QList<qint64> m_ports;
};
