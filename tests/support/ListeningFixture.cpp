#include "ListeningFixture.h"

#include <QFile>

QString ListeningFixture::binaryPath()
{
    return QStringLiteral(QUILLMAR_LISTEN_FIXTURE);
}

std::unique_ptr<ListeningFixture> ListeningFixture::start(const Options &options)
{
    std::unique_ptr<ListeningFixture> fixture(new ListeningFixture);
    fixture->m_linkDir = std::make_unique<QTemporaryDir>();
    if (!fixture->m_linkDir->isValid())
        return nullptr;
    const QString program = fixture->m_linkDir->filePath(options.command);
    if (!QFile::link(binaryPath(), program))
        return nullptr;

    QStringList arguments;
    if (options.extraDescriptors > 0)
        arguments << QStringLiteral("--fds") << QString::number(options.extraDescriptors);
    if (options.busy)
        arguments << QStringLiteral("--busy");
    if (options.http)
        arguments << QStringLiteral("--http");
    arguments << options.addresses;

    QProcess &process = fixture->m_process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(5000))
        return nullptr;
    fixture->m_pid = static_cast<qint32>(process.processId());

    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(5000))
            return nullptr;
    }
    const QList<QByteArray> words = process.readLine().trimmed().split(' ');
    for (const QByteArray &word : words) {
        if (!word.isEmpty())
            fixture->m_ports.append(word.toLongLong());
    }
    if (fixture->m_ports.size() != options.addresses.size())
        return nullptr;
    return fixture;
}

void ListeningFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

ListeningFixture::~ListeningFixture()
{
    stop();
}
