#pragma once

#include "Core/ServiceStore.h"
#include "Platform/Autostart.h"
#include "Platform/Desktop.h"
#include "Platform/ProcessControl.h"

#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

// A store over a scan the test sets, whose scans can be held open (so that `isScanning`
// stays true for as long as the test needs) and are counted. Probes answer each port with
// its `health`; a port without one never answers. Auto-refresh is off.
class ChromeFixture
{
public:
    ChromeFixture()
    {
        ServiceStore::Dependencies deps;
        deps.scanner = [state = m_state] {
            ++state->scans;
            if (state->held)
                state->gate.acquire();
            const QMutexLocker lock(&state->mutex);
            return state->services;
        };
        deps.prober = [state = m_state](qint64 port, Protocol) {
            const QMutexLocker lock(&state->mutex);
            if (const auto found = state->health.constFind(port); found != state->health.cend())
                return QtFuture::makeReadyFuture(*found);
            auto silent = std::make_shared<QPromise<Health>>();
            silent->start();
            state->silent.append(silent);
            return silent->future();
        };
        deps.settings = std::make_unique<QSettings>(m_config.filePath(QStringLiteral("store.ini")),
                                                    QSettings::IniFormat);
        store = std::make_unique<ServiceStore>(std::move(deps));
        store->setAutoRefresh(false);
        store->viewShown(); // probes answer whether or not a view under test is shown
    }

    ~ChromeFixture()
    {
        // A held scan ends, and its result is dropped with the store.
        m_state->held = false;
        m_state->gate.release(1000);
        store.reset();
    }

    void setServices(const QList<Service> &services)
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->services = services;
    }
    void setHealth(qint64 port, const Health &health)
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->health.insert(port, health);
    }

    // From now on every scan waits for release().
    void hold() { m_state->held = true; }
    void release()
    {
        m_state->held = false;
        m_state->gate.release();
    }
    int scans() const { return m_state->scans; }

    // One refresh; true once it is merged and every probe that answers is in.
    bool scan()
    {
        store->refresh();
        return QTest::qWaitFor(
            [&] {
                if (store->isScanning())
                    return false;
                const QMutexLocker lock(&m_state->mutex);
                for (const Service &s : store->services()) {
                    const auto found = m_state->health.constFind(s.port);
                    if (found != m_state->health.cend() && s.health != *found)
                        return false;
                }
                return true;
            },
            5000);
    }

    static Service service(qint32 pid, qint64 port, const QString &name, bool withFolder = true,
                           bool withStats = true)
    {
        Service s;
        s.pid = pid;
        s.port = port;
        s.command = QStringLiteral("node");
        s.displayName = name;
        s.framework = Framework::vite;
        if (withFolder)
            s.folderPath = QStringLiteral("/srv/") + name;
        if (withStats)
            s.stats = ProcessStats{125, 1.0, 64.0};
        return s;
    }

    std::unique_ptr<ServiceStore> store;

private:
    struct State
    {
        QMutex mutex;
        QList<Service> services;
        QHash<qint64, Health> health;
        QList<std::shared_ptr<QPromise<Health>>> silent;
        std::atomic<bool> held = false;
        std::atomic<int> scans = 0;
        QSemaphore gate;
    };

    QTemporaryDir m_config;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Writes down what the actions ask of the desktop, one line each; nothing leaves the test.
// Only xterm is installed, and only the programs in `executables` may be run.
class RecordingDesktop final : public Desktop
{
public:
    QStringList requests;
    QStringList executables;

    bool openUrl(const QUrl &url) override
    {
        requests << QStringLiteral("open ") + url.toString();
        return true;
    }
    void setClipboardText(const QString &text) override
    {
        requests << QStringLiteral("clipboard ") + text;
    }
    void revealFolder(const QString &path) override
    {
        requests << QStringLiteral("reveal ") + path;
    }
    bool isExecutableFile(const QString &path) override { return executables.contains(path); }
    QString findExecutable(const QString &name) override
    {
        return name == QLatin1String("xterm") ? QStringLiteral("/usr/bin/xterm") : QString();
    }
    QString resolveLinks(const QString &path) override { return path; }
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override
    {
        requests << QStringLiteral("start %1 [%2] in %3")
                        .arg(program, arguments.join(u' '), workingDirectory);
        return true;
    }
};

// Processes that all run "node" and end on the first signal; every signal sent is written
// down as "pid:signal".
class RecordingProcesses final : public ProcessControl
{
public:
    QStringList sent;
    bool endOnTerm = true; // false: a process ends only on SIGKILL

    std::optional<quint64> startTime(qint32) override { return std::nullopt; }
    std::optional<QString> commandName(qint32) override { return QStringLiteral("node"); }
    std::unique_ptr<ProcessHandle> open(qint32 pid) override
    {
        return std::make_unique<Handle>(pid, sent, endOnTerm);
    }

private:
    class Handle final : public ProcessHandle
    {
    public:
        Handle(qint32 pid, QStringList &sent, bool endOnTerm)
            : m_pid(pid), m_sent(sent), m_endOnTerm(endOnTerm)
        {}
        qint32 pid() const override { return m_pid; }
        SignalResult sendSignal(int signal) override
        {
            if (m_exited)
                return SignalResult::gone;
            if (signal != 0) {
                m_sent << QStringLiteral("%1:%2").arg(m_pid).arg(signal);
                m_exited = m_endOnTerm || signal == 9;
            }
            return SignalResult::delivered;
        }
        bool hasExited() override { return m_exited; }

    private:
        qint32 m_pid;
        QStringList &m_sent;
        const bool m_endOnTerm;
        bool m_exited = false;
    };
};

// A login-item platform whose answers the test sets; every change asked of it is written
// down.
class FakeAutostart final : public Autostart
{
public:
    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    Status afterUnregister = Status::notRegistered;
    QStringList calls;

    Status status() override { return current; }
    bool registerItem() override
    {
        calls << QStringLiteral("register");
        current = afterRegister;
        return current == Status::enabled;
    }
    bool unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        current = afterUnregister;
        return current != Status::enabled;
    }
};

// `top` composited over an opaque `bottom`.
inline QColor over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 1)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
