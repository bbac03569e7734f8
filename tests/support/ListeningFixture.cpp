/*
 * Runs a listening program as a child process under a chosen command name and steers it through
 * pipes. start() puts the binary in place, turns the options into arguments and reads back the
 * lines in which the child reports its workers and ports. Later requests are written to the
 * child's standard input, and the answers arrive on the same output as the worker lines, so the
 * order of reading matters. stop(), which the destructor calls too, kills the recorded workers,
 * closes the input and kills the main process only if it does not end by itself.
 */
#include "ListeningFixture.h"

#include <QDeadlineTimer>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

QString ListeningFixture::binaryPath()
{
    return QStringLiteral(QUILLMAR_LISTEN_FIXTURE);
}

bool ListeningFixture::writeRestartingWatcher(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // A shell reports death by a signal as 128 plus its number, so a command ended by SIGTERM
    // (143) is run again, while one that exits with 0 or 1 ends the loop.
    script.write("#!/bin/sh\n"
                 "while :; do\n"
                 "    \"$@\"\n"
                 "    [ $? -ge 128 ] || exit 0\n"
                 "done\n");
    return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
}

// Binds to port 0, reads back the number the kernel picked and closes the socket. Nothing holds
// the port after the return, so it should be used soon; 0 means that none was found.
qint64 ListeningFixture::freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    qint64 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::unique_ptr<ListeningFixture> ListeningFixture::start(const Options &options)
{
    // On each early return below, the destructor runs stop(), which cleans up whatever had been
    // started by then.
    std::unique_ptr<ListeningFixture> fixture(new ListeningFixture);
    QString program;
    const bool hostile = !options.hostile.isEmpty();
    const QString binary = hostile ? QStringLiteral(QUILLMAR_HOSTILE_SERVER) : binaryPath();
    // Without a folder, a symbolic link in a temporary directory gives the binary its command
    // name. With one, the binary is copied there, and a file already present under that name is
    // reused, so several fixtures can share it.
    if (options.programFolder.isEmpty()) {
        fixture->m_linkDir = std::make_unique<QTemporaryDir>();
        if (!fixture->m_linkDir->isValid())
            return nullptr;
        program = fixture->m_linkDir->filePath(options.command);
        if (!QFile::link(binary, program))
            return nullptr;
    } else {
        program = options.programFolder + u'/' + options.command;
        if (!QFile::exists(program) && !QFile::copy(binary, program))
            return nullptr;
        // Read and execute rights for everyone let a launcher run the copy as a user other than
        // its owner.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
    }

    QStringList arguments;
    if (hostile)
        arguments << options.hostile;
    if (options.extraDescriptors > 0)
        arguments << QStringLiteral("--fds") << QString::number(options.extraDescriptors);
    if (options.busy)
        arguments << QStringLiteral("--busy");
    if (options.http)
        arguments << QStringLiteral("--http");
    // Zero is passed on as a real value; only a negative number leaves the option out.
    if (options.workers >= 0)
        arguments << QStringLiteral("--workers") << QString::number(options.workers);
    if (options.respawn)
        arguments << QStringLiteral("--respawn");
    if (options.mainThreadExits)
        arguments << QStringLiteral("--main-exits");
    if (options.passToChild)
        arguments << QStringLiteral("--pass-to-child");
    arguments << options.addresses;
    if (!options.child.isEmpty())
        arguments << QStringLiteral("--child") << options.child;

    int input[2];
    // Close-on-exec keeps both ends from leaking into started programs. A leaked write end would
    // keep the input open after stop() closes its own, and the child would never see the end of
    // it.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return nullptr;
    fixture->m_input = input[1];
    const int readEnd = input[0];
    QProcess &process = fixture->m_process;
    // Runs in the child before the program is executed; the duplicate on descriptor 0 does not
    // inherit close-on-exec, so it survives as standard input.
    process.setChildProcessModifier([readEnd] { ::dup2(readEnd, 0); });
    if (options.launcher.isEmpty()) {
        process.setProgram(program);
        process.setArguments(arguments);
    } else {
        process.setProgram(options.launcher.first());
        process.setArguments(options.launcher.mid(1) + QStringList{program} + arguments);
    }
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    ::close(readEnd);
    if (!process.waitForStarted(5000))
        return nullptr;
    // With a launcher, this is the id of the process started for the launcher.
    fixture->m_pid = static_cast<qint32>(process.processId());

    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(5000))
            return nullptr;
    }
    // The receiving child of passToChild is reported before the ports.
    QByteArray portLine = process.readLine().trimmed();
    // The prefix is seven characters long, so "worker 4321" yields 4321.
    if (portLine.startsWith("worker ")) {
        const qint32 pid = portLine.mid(7).toInt();
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        fixture->m_workers.append(pid);
        if (handle >= 0)
            fixture->m_workerHandles.append(handle);
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000))
                return nullptr;
        }
        portLine = process.readLine().trimmed();
    }
    const QList<QByteArray> words = portLine.split(' ');
    for (const QByteArray &word : words) {
        if (!word.isEmpty())
            fixture->m_ports.append(word.toLongLong());
    }
    // One port is expected for each address; two addresses and a line such as "8080 8081" match.
    if (fixture->m_ports.size() != options.addresses.size())
        return nullptr;
    // waitForWorkers() waits for more than the given count, so three workers are awaited by
    // passing 2.
    if (options.workers > 0 && !fixture->waitForWorkers(options.workers - 1))
        return nullptr;
    if (!options.child.isEmpty() && !fixture->waitForWorkers(0))
        return nullptr;
    return fixture;
}

// Takes in the lines that have already arrived without blocking; those that do not announce a
// worker are discarded.
void ListeningFixture::readWorkerLines()
{
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("worker "))
            continue;
        const qint32 pid = line.mid(7).toInt();
        // Opened at once, while the worker surely lives, so cleanup never signals another
        // process that got its id.
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // The id is recorded even when no handle could be opened, so the two lists may differ in
        // length and must not be matched by index.
        m_workers.append(pid);
        if (handle >= 0)
            m_workerHandles.append(handle);
    }
}

QList<qint32> ListeningFixture::workers()
{
    readWorkerLines();
    return m_workers;
}

// Returns once more than `count` workers are known; the ten seconds cover the whole wait, not each
// read.
bool ListeningFixture::waitForWorkers(int count)
{
    const QDeadlineTimer deadline(10000);
    readWorkerLines();
    while (m_workers.size() <= count) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        readWorkerLines();
    }
    return true;
}

bool ListeningFixture::passSockets()
{
    if (::write(m_input, "pass\n", 5) != 5)
        return false;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        // Lines ahead of the answer are consumed here, so a worker announced among them is not
        // recorded.
        while (m_process.canReadLine()) {
            if (m_process.readLine().trimmed() == "passed")
                return true;
        }
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
}

qint32 ListeningFixture::forkWorker()
{
    // workers() first drains the pending lines, so that an earlier worker is not taken for the new
    // one. With two known before, the new id is at index 2; 0 means failure.
    const int before = int(workers().size());
    if (::write(m_input, "fork\n", 5) != 5)
        return 0;
    return waitForWorkers(before) ? m_workers.value(before) : 0;
}

// May be called again: the handle list is emptied and m_input is set to -1, so no descriptor is
// closed twice. The workers are dealt with before the state check, since they can outlive the main
// process.
void ListeningFixture::stop()
{
    for (const int handle : std::as_const(m_workerHandles)) {
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        ::close(handle);
    }
    m_workerHandles.clear();
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing the input is the request to end; the kill is for a process that has not done so
    // within two seconds.
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

ListeningFixture::~ListeningFixture()
{
    stop();
}
