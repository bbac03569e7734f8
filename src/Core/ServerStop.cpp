#include "Core/ServerStop.h"

#include <csignal>

using ServiceActions::StopOutcome;
using ServiceActions::StopScope;

namespace {

// Reads of the job after its processes ended, each of which may find a restart to stop.
constexpr int maxRejoins = 5;
// How long killed processes get to be seen ending before the report is made all the same.
constexpr std::chrono::milliseconds killWait{1000};
// How often a handle without a descriptor is asked whether its process has ended.
constexpr std::chrono::milliseconds pollInterval{20};

QString commandLineOf(qint32 pid, ProcessControl &processes)
{
    return Launchers::commandText(processes.commandLine(pid).value_or(QList<QByteArray>{}));
}

// Whether `ancestor` is `pid` or above it.
bool isAtOrAbove(qint32 ancestor, qint32 pid, ProcessControl &processes)
{
    for (int step = 0; pid > 0 && step < 64; ++step) {
        if (pid == ancestor)
            return true;
        const std::optional<ProcessInfo> process = processes.info(pid);
        if (!process || process->pid == process->session)
            return false;
        pid = process->ppid;
    }
    return false;
}

ProcessRef refOf(const ProcessInfo &process)
{
    return ProcessRef{process.pid, process.command, process.startTime};
}

} // namespace

ServerStop::ServerStop(ProcessControl &processes, StopScope scope)
    : m_processes(processes), m_scope(scope)
{
    m_grace.setSingleShot(true);
    // Precise: the refresh that follows a stop is due 0.1 s before this and must stay first.
    m_grace.setTimerType(Qt::PreciseTimer);
    m_afterKill.setSingleShot(true);
    m_poll.setInterval(pollInterval);
}

ServerStop::~ServerStop() = default;

ServerStop::Job ServerStop::readJob(const Service &service, ProcessControl &processes,
                                    const QHash<qint32, qint64> &others,
                                    ServiceActions::StopPlan &plan,
                                    QList<Launchers::Member> &members)
{
    Job job;
    job.holders.insert(service.pid);
    for (const ProcessRef &worker : service.workers)
        job.holders.insert(worker.pid);
    if (!service.launcher)
        return job;

    // The top the user was shown, if it is still that process; the top read now, if it
    // stands no higher (a server started beside it meanwhile lowers it).
    std::optional<ProcessInfo> listed = processes.info(service.launcher->pid);
    if (listed && service.launcher->startTime && listed->startTime != *service.launcher->startTime)
        listed.reset();
    QString lowered;
    const std::optional<Launchers::Top> fresh =
        Launchers::findTop(service, others, processes, &lowered);
    const std::optional<ProcessInfo> holder = processes.info(service.pid);
    const bool holderListed =
        holder && (!service.startTime || holder->startTime == *service.startTime);
    if (fresh && listed && isAtOrAbove(listed->pid, fresh->process.pid, processes))
        job.top = fresh->process;
    else if (listed && !(holderListed && !fresh))
        job.top = listed;
    if (!lowered.isEmpty())
        plan.notes << QStringLiteral("the job's top stands lower: %1").arg(lowered);
    if (!job.top)
        return job;

    members = Launchers::job(*job.top, job.holders, processes);
    for (const Launchers::Member &member : std::as_const(members)) {
        // Only groups of the job's own making: one it shares (a test runner's, a terminal's
        // without job control) holds processes that are not the job's.
        if (member.process.pgrp == member.process.pid && member.left.isEmpty())
            job.groups.insert(member.process.pgrp);
        job.newestStart = std::max(job.newestStart, member.process.startTime);
    }
    const QString supervisor = Launchers::supervisor(*job.top, processes);
    if (!supervisor.isEmpty())
        plan.notes << QStringLiteral("%1 may start the server again").arg(supervisor);
    return job;
}

ServiceActions::StopPlan ServerStop::plan(const Service &service, ProcessControl &processes,
                                          StopScope scope, const QHash<qint32, qint64> &others)
{
    ServiceActions::StopPlan plan;
    QList<Launchers::Member> members;
    Job job;
    if (scope == StopScope::withLauncher)
        job = readJob(service, processes, others, plan, members);
    QSet<qint32> listed;
    for (const Launchers::Member &member : std::as_const(members)) {
        listed.insert(member.process.pid);
        plan.processes.append({refOf(member.process),
                               member.left.isEmpty() ? StopOutcome::gone : StopOutcome::left,
                               member.left.isEmpty() ? member.why : member.left,
                               Launchers::commandText(member.arguments)});
    }
    const auto addHolder = [&](const ProcessRef &process, const QString &note) {
        if (listed.contains(process.pid))
            return;
        listed.insert(process.pid);
        plan.processes.append(
            {process, StopOutcome::gone, note, commandLineOf(process.pid, processes)});
    };
    addHolder(ProcessRef{service.pid, service.command, service.startTime},
              QStringLiteral("it holds the server's socket"));
    for (const ProcessRef &worker : service.workers)
        addHolder(worker, QStringLiteral("it holds the server's socket"));
    return plan;
}

void ServerStop::start(const Service &service, ProcessControl &processes, StopScope scope,
                       std::function<void(const ServiceActions::StopReport &)> done,
                       const QHash<qint32, qint64> &others)
{
    auto stop = std::make_shared<ServerStop>(processes, scope);
    stop->m_done = std::move(done);
    for (const ProcessRef &holder : service.filteredHolders)
        stop->m_filtered.insert(holder.pid);
    ServiceActions::StopPlan plan;
    QList<Launchers::Member> members;
    if (scope == StopScope::withLauncher)
        stop->m_job = readJob(service, processes, others, plan, members);
    for (const Launchers::Member &member : std::as_const(members)) {
        if (member.left.isEmpty())
            stop->add(refOf(member.process), member.why, Launchers::commandText(member.arguments),
                      true);
        else
            stop->add(refOf(member.process), member.left, Launchers::commandText(member.arguments),
                      false, StopOutcome::left);
    }
    // The holders that are not the job's, or all of them without one: the topmost now, its
    // workers once it has ended (a reloader stops its own).
    const ProcessRef topmost{service.pid, service.command, service.startTime};
    stop->add(topmost, QStringLiteral("it holds the server's socket"),
              commandLineOf(service.pid, processes), true);
    for (const ProcessRef &worker : service.workers)
        stop->add(worker, QStringLiteral("it holds the server's socket"),
                  commandLineOf(worker.pid, processes), !stop->m_job.top.has_value());
    if (!stop->m_job.top) {
        // The topmost holder is the one listed first in the report.
        std::stable_partition(
            stop->m_targets.begin(), stop->m_targets.end(),
            [&](const auto &target) { return target->process.pid == topmost.pid; });
        for (auto &target : stop->m_targets) {
            if (target->process.pid != topmost.pid)
                target->askNow = false;
        }
    }
    stop->m_self = stop;
    stop->run();
}

ServerStop::Target *ServerStop::add(const ProcessRef &process, const QString &note,
                                    const QString &commandLine, bool askNow,
                                    std::optional<StopOutcome> outcome)
{
    for (const auto &target : m_targets) {
        if (target->process.pid == process.pid &&
            (target->process.startTime == process.startTime || !process.startTime))
            return nullptr;
    }
    auto target = std::make_unique<Target>();
    target->process = process;
    target->note = note;
    target->commandLine = commandLine;
    target->askNow = askNow;
    target->outcome = outcome;
    // A holder that is no dev server (the supervisor that opened the socket) is left.
    if (!outcome && m_filtered.contains(process.pid)) {
        target->note = QStringLiteral("it is no dev server");
        target->outcome = StopOutcome::left;
    }
    if (!outcome) {
        target->handle = m_processes.open(process.pid);
        // Checked after the handle was opened: a process that passes is the one it holds.
        const bool same = process.startTime
                              ? m_processes.startTime(process.pid) == process.startTime
                              : m_processes.commandName(process.pid) == process.command;
        if (!target->handle || !same) {
            target->handle.reset();
            target->outcome = StopOutcome::gone;
        }
    }
    m_targets.push_back(std::move(target));
    return m_targets.back().get();
}

void ServerStop::run()
{
    bool asked = false;
    for (auto &target : m_targets) {
        if (target->askNow && target->handle) {
            ask(*target);
            asked = asked || target->asked;
        }
    }
    if (!asked) {
        // The topmost holder is gone already: its workers are the server now.
        for (auto &target : m_targets) {
            if (target->handle)
                ask(*target);
        }
    }
    for (auto &target : m_targets) {
        if (target->handle)
            watch(*target);
    }
    // Each entry keeps the stop alive until it returns: finishing releases it.
    m_grace.callOnTimeout([this] {
        const std::shared_ptr<ServerStop> keep = shared_from_this();
        forceRound();
    });
    m_grace.start(ServiceActions::stopGracePeriod);
    m_afterKill.callOnTimeout([this] {
        const std::shared_ptr<ServerStop> keep = shared_from_this();
        finish();
    });
    m_poll.callOnTimeout([this] {
        const std::shared_ptr<ServerStop> keep = shared_from_this();
        for (auto &target : m_targets) {
            if (target->handle && !target->exitWatch && target->handle->hasExited())
                ended(*target);
        }
    });
    check();
}

void ServerStop::ask(Target &target)
{
    switch (target.handle->sendSignal(SIGTERM)) {
    case SignalResult::delivered:
        target.asked = true;
        m_signalled = true;
        return;
    case SignalResult::gone:
        // It was there when the stop began: once its job was signalled, it ended with it (npm
        // ends its script's shell on SIGTERM, often before that shell's turn comes).
        target.outcome = m_signalled ? StopOutcome::stopped : StopOutcome::gone;
        break;
    case SignalResult::notPermitted:
        // The existence test would fail for it as well: no forced stop either.
        target.outcome = StopOutcome::notPermitted;
        break;
    }
    retire(target);
}

void ServerStop::kill(Target &target)
{
    if (target.handle->sendSignal(SIGKILL) == SignalResult::delivered) {
        target.killed = true;
        m_signalled = true;
        return;
    }
    // Ended between the two: stopped all the same.
    target.outcome = target.asked || m_signalled ? StopOutcome::stopped : StopOutcome::gone;
    retire(target);
}

void ServerStop::watch(Target &target)
{
    const int fd = target.handle->descriptor();
    if (fd < 0) {
        if (!m_poll.isActive())
            m_poll.start();
        return;
    }
    // A pidfd turns readable when its process ends, reaped or not.
    target.exitWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    Target *watched = &target;
    QObject::connect(target.exitWatch.get(), &QSocketNotifier::activated, target.exitWatch.get(),
                     [this, watched] {
                         const std::shared_ptr<ServerStop> keep = shared_from_this();
                         ended(*watched);
                     });
}

void ServerStop::ended(Target &target)
{
    if (!target.handle || m_finished)
        return;
    target.outcome = target.killed ? StopOutcome::killed : StopOutcome::stopped;
    retire(target);
    check();
}

bool ServerStop::rejoin()
{
    if (m_scope != StopScope::withLauncher || !m_job.top || m_rejoins >= maxRejoins)
        return false;
    ++m_rejoins;
    QList<ProcessInfo> roots;
    for (const auto &target : m_targets) {
        if (!target->handle)
            continue;
        if (const std::optional<ProcessInfo> process = m_processes.info(target->process.pid)) {
            if (!target->process.startTime || process->startTime == *target->process.startTime)
                roots.append(*process);
        }
    }
    const QList<Launchers::Member> members = Launchers::rejoin(
        *m_job.top, roots, m_job.groups, m_job.newestStart, m_job.holders, m_processes);
    bool added = false;
    for (const Launchers::Member &member : members) {
        const bool known = std::any_of(m_targets.cbegin(), m_targets.cend(), [&](const auto &t) {
            return t->process.pid == member.process.pid &&
                   t->process.startTime == member.process.startTime;
        });
        if (known)
            continue;
        if (!member.left.isEmpty()) {
            add(refOf(member.process), member.left, Launchers::commandText(member.arguments), false,
                StopOutcome::left);
            continue;
        }
        if (member.process.pgrp == member.process.pid)
            m_job.groups.insert(member.process.pgrp);
        m_job.newestStart = std::max(m_job.newestStart, member.process.startTime);
        Target *joined =
            add(refOf(member.process), member.why, Launchers::commandText(member.arguments), true);
        if (!joined || !joined->handle)
            continue;
        Target &target = *joined;
        if (m_forced)
            kill(target);
        else
            ask(target);
        if (target.handle) {
            watch(target);
            added = true;
        }
    }
    return added;
}

void ServerStop::check()
{
    if (m_finished)
        return;
    const auto waiting = [this] {
        return std::any_of(m_targets.cbegin(), m_targets.cend(), [](const auto &target) {
            return target->handle && (target->asked || target->killed);
        });
    };
    if (waiting())
        return;
    if (!m_forced) {
        // The master has ended: what of its workers is still there is asked now.
        bool asked = false;
        for (auto &target : m_targets) {
            if (target->handle && !target->asked) {
                ask(*target);
                asked = asked || target->asked;
            }
        }
        if (asked)
            return;
    }
    if (rejoin())
        return;
    if (waiting())
        return;
    finish();
}

void ServerStop::forceRound()
{
    if (m_finished)
        return;
    m_forced = true;
    rejoin();
    for (auto &target : m_targets) {
        if (!target->handle || target->killed)
            continue;
        if (target->handle->hasExited()) {
            target->outcome =
                target->asked || m_signalled ? StopOutcome::stopped : StopOutcome::gone;
            retire(*target);
            continue;
        }
        kill(*target);
    }
    m_afterKill.start(killWait);
    check();
}

void ServerStop::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_grace.stop();
    m_afterKill.stop();
    m_poll.stop();
    ServiceActions::StopReport report;
    for (auto &target : m_targets) {
        StopOutcome outcome = target->outcome.value_or(StopOutcome::gone);
        if (target->handle)
            outcome = target->killed ? StopOutcome::killed : StopOutcome::stopped;
        retire(*target);
        report.append({target->process, outcome, target->note, target->commandLine});
    }
    if (m_done)
        m_done(report);
    m_self.reset(); // the entry that called this holds it until it returns
}

void ServerStop::retire(Target &target)
{
    if (target.exitWatch) {
        // It may be the notifier calling: it goes with the stop, not now.
        target.exitWatch->setEnabled(false);
        m_spent.push_back(std::move(target.exitWatch));
    }
    target.handle.reset();
}
