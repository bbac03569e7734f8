/*
 * Puts questions to a Python helper process over its pipes, one line of JSON each way. start()
 * launches the helper and waits for its ready line; after that each query goes through ask(),
 * which writes the request, blocks for the reply and turns a failure into an empty object. The
 * queries pick one field out of that reply, so a failed question and an empty result look the same
 * to their callers.
 */
#include "AtspiReader.h"

#include "SessionProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>

namespace {

constexpr int answerTimeoutMs = 30000;

} // namespace

AtspiReader::~AtspiReader()
{
    // It ends when its input closes.
    m_process.closeWriteChannel();
    SessionProcess::stop(m_process, 5000);
}

bool AtspiReader::start(const QProcessEnvironment &environment, const QString &appName)
{
    m_process.setProcessEnvironment(environment);
    m_process.setChildProcessModifier(SessionProcess::dieWithParent);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    // Debian's python, which has the bindings, whatever else is first on the PATH.
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(QUILLMAR_ATSPI_BRIDGE), appName});
    if (!m_process.waitForStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!m_process.canReadLine()) {
        // waitForReadyRead() also returns false when its one second passes without output, so that
        // alone is no failure; the loop gives up only once the helper has ended or the whole time
        // is used.
        if (waited.elapsed() > answerTimeoutMs || !m_process.waitForReadyRead(1000)) {
            if (m_process.state() == QProcess::NotRunning || waited.elapsed() > answerTimeoutMs) {
                qWarning("atspi bridge: %s", m_process.readAllStandardError().constData());
                return false;
            }
        }
    }
    return QJsonDocument::fromJson(m_process.readLine()).object().value(QStringLiteral("ready")) ==
           true;
}

QJsonObject AtspiReader::ask(const QJsonObject &request)
{
    if (m_process.state() != QProcess::Running)
        return {};
    // The compact form holds no line breaks, so the newline added here is the only one and marks
    // the end of the request.
    m_process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer waited;
    waited.start();
    while (!m_process.canReadLine()) {
        if (waited.elapsed() > answerTimeoutMs || m_process.state() != QProcess::Running) {
            qWarning("atspi bridge gave no answer: %s",
                     m_process.readAllStandardError().constData());
            return {};
        }
        m_process.waitForReadyRead(500);
    }
    const QJsonObject reply = QJsonDocument::fromJson(m_process.readLine()).object();
    // A missing "ok" counts as a refusal too, which covers a line that is not valid JSON, since
    // that parses to an empty object.
    if (reply.value(QStringLiteral("ok")) != true) {
        const QByteArray error = reply.value(QStringLiteral("error")).toString().toUtf8();
        if (!error.isEmpty())
            qWarning("atspi bridge: %s", error.constData());
        return {};
    }
    return reply;
}

bool AtspiReader::hasApplication()
{
    // A successful reply holds at least its "ok" field, so a non-empty object is enough to mean
    // yes.
    return !ask({{QStringLiteral("op"), QStringLiteral("app")}}).isEmpty();
}

QJsonObject AtspiReader::tree()
{
    return ask({{QStringLiteral("op"), QStringLiteral("tree")}})
        .value(QStringLiteral("tree"))
        .toObject();
}

QJsonArray AtspiReader::focused()
{
    return ask({{QStringLiteral("op"), QStringLiteral("focused")}})
        .value(QStringLiteral("focused"))
        .toArray();
}

QJsonArray AtspiReader::events()
{
    return ask({{QStringLiteral("op"), QStringLiteral("events")}})
        .value(QStringLiteral("events"))
        .toArray();
}

bool AtspiReader::perform(const QJsonArray &path, const QString &action)
{
    return !ask({{QStringLiteral("op"), QStringLiteral("do")},
                 {QStringLiteral("path"), path},
                 {QStringLiteral("action"), action}})
                .isEmpty();
}

bool AtspiReader::hasState(const QJsonObject &object, const QString &state)
{
    return object.value(QStringLiteral("states")).toArray().contains(state);
}
