#pragma once

#include "Core/Launchers.h"
#include "Core/ServiceActions.h"

#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <vector>

// One stop in progress: the processes it signals, each held by its own handle from the first
// signal to the last, watched until they end. It ends as soon as they have, or once the forced
// stop after the grace period has had its effect; it keeps itself alive until then.
class ServerStop final : public std::enable_shared_from_this<ServerStop>
{
public:
    // What the stop of `service` would signal, read now (ServiceActions::planStop).
    static ServiceActions::StopPlan plan(const Service &service, ProcessControl &processes,
                                         ServiceActions::StopScope scope,
                                         const QHash<qint32, qint64> &others);
    // Starts the stop on the calling thread's event loop; `done` gets its report at the end.
    static void start(const Service &service, ProcessControl &processes,
                      ServiceActions::StopScope scope,
                      std::function<void(const ServiceActions::StopReport &)> done,
                      const QHash<qint32, qint64> &others);

    ServerStop(ProcessControl &processes, ServiceActions::StopScope scope);
    ~ServerStop();

private:
    struct Target
    {
        ProcessRef process;
        QString note;
        QString commandLine;
        std::unique_ptr<ProcessHandle> handle;
        std::unique_ptr<QSocketNotifier> exitWatch;
        bool askNow = true; // SIGTERM at once; a reloader's workers wait for their master
        bool asked = false;
        bool killed = false;
        std::optional<ServiceActions::StopOutcome> outcome;
    };

    // The job as the stop sees it: its top, where it was first read, and what it held.
    struct Job
    {
        std::optional<ProcessInfo> top;
        QSet<qint32> holders;
        QSet<qint32> groups;
        quint64 newestStart = 0;
    };

    static Job readJob(const Service &service, ProcessControl &processes,
                       const QHash<qint32, qint64> &others, ServiceActions::StopPlan &plan,
                       QList<Launchers::Member> &members);

    // Null when the process is one already.
    Target *add(const ProcessRef &process, const QString &note, const QString &commandLine,
                bool askNow, std::optional<ServiceActions::StopOutcome> outcome = {});
    // Lets go of the handle of a process that has ended or cannot be signalled.
    void retire(Target &target);
    void run();
    void ask(Target &target);
    void kill(Target &target);
    void watch(Target &target);
    void ended(Target &target);
    // Adds what joined the job since it was read; true when something new is to be stopped.
    bool rejoin();
    void check();
    void forceRound();
    void finish();

    ProcessControl &m_processes;
    const ServiceActions::StopScope m_scope;
    Job m_job;
    QSet<qint32> m_filtered; // holders that are no dev server: never signalled
    std::vector<std::unique_ptr<Target>> m_targets;
    std::vector<std::unique_ptr<QSocketNotifier>> m_spent;
    std::function<void(const ServiceActions::StopReport &)> m_done;
    QTimer m_grace;
    QTimer m_afterKill; // a bound on the wait for killed processes to end
    QTimer m_poll;      // for handles without a descriptor to wait on
    bool m_forced = false;
    bool m_signalled = false; // some process of this stop has had a signal
    bool m_finished = false;
    int m_rejoins = 0;
    std::shared_ptr<ServerStop> m_self;
};
