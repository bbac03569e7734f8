/*
 * Probes the requested ports again and again from the Qt event loop until each has given an
 * accepted status or the time is up, and returns the exit code. A repeating timer starts the
 * probes, their watchers record the results in a shared list of port states, and the last accepted
 * answer or the deadline calls finish(), which ends the loop. The callbacks use run()'s local
 * variables by reference, so they must not outlive it.
 */
#include "cli/WaitCommand.h"

#include "Core/HealthChecker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr std::chrono::milliseconds pollInterval{250};

// Flushed at once, so a script reading a pipe sees each port as it answers.
void print(const QString &text, FILE *stream)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

struct PortState
{
    qint64 port = 0;
    bool answered = false;
    bool inFlight = false;
    std::optional<qint64> lastStatus; // the last status that did not count
};

// Whole seconds print without a fraction: 2000 ms gives "2", 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds ms)
{
    return ms.count() % 1000 == 0 ? QString::number(ms.count() / 1000)
                                  : QString::number(static_cast<double>(ms.count()) / 1000.0);
}

} // namespace

namespace WaitCommand {

int run(const CommandLine::Request &request)
{
    QList<PortState> ports;
    for (const qint64 port : request.ports)
        ports.append({port, false, false, std::nullopt});
    // Below zero means undecided; the callbacks test this to see whether the wait is over.
    int status = -1;
    // Declared after `ports` and `status`, so it is destroyed before them and takes along the
    // callbacks that refer to them.
    QObject context; // the probes' watchers and timers die with this call
    QObject *app = &context;

    // The first call decides. A deadline that fires after the last answer cannot turn success into
    // failure.
    auto finish = [&](int code) {
        if (status >= 0)
            return;
        status = code;
        // Probes still out are cut short by the checker when the loop ends.
        QCoreApplication::exit(code);
    };
    auto allAnswered = [&] {
        return std::all_of(ports.cbegin(), ports.cend(),
                           [](const PortState &p) { return p.answered; });
    };

    // Each port has at most one probe out; a slow server is asked again only after it
    // answered or failed, never queued up.
    auto poll = [&] {
        if (status >= 0)
            return;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            PortState &state = ports[i];
            if (state.answered || state.inFlight)
                continue;
            // Set before the probe starts, so the ticks every 250 ms pass over this port until the
            // result is in.
            state.inFlight = true;
            auto *watcher = new QFutureWatcher<Health>(app);
            // The index and the watcher are copied, because the loop has moved on when this runs.
            // Connecting before setFuture() makes sure that a quick result is not missed.
            QObject::connect(watcher, &QFutureWatcherBase::finished, app, [&, i, watcher] {
                watcher->deleteLater();
                PortState &s = ports[i];
                // Cleared before the early returns, otherwise a failed probe would keep its port
                // from being asked again.
                s.inFlight = false;
                if (status >= 0)
                    return;
                const Health health = watcher->result();
                if (!health.isHealthy())
                    return;
                // A status that is not accepted leaves the port waiting, but is kept so the
                // deadline can report it.
                if (!request.status.accepts(health.status())) {
                    s.lastStatus = health.status();
                    return;
                }
                s.answered = true;
                if (!request.quiet)
                    print(QStringLiteral("%1: answered %2 in %3 ms\n")
                              .arg(s.port)
                              .arg(health.status())
                              .arg(health.ms()),
                          stdout);
                if (allAnswered())
                    finish(CommandLine::exitOk);
            });
            // A server that serves only "GET" answers "HEAD" with 405 or 501: it is up all the
            // same, and the status waited for is that of "GET".
            watcher->setFuture(HealthChecker::check(state.port, {.getAfterHeadRefused = true}));
        }
    };

    QTimer ticker;
    ticker.setInterval(pollInterval);
    QObject::connect(&ticker, &QTimer::timeout, app, poll);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Names each port still waiting on stderr, even when `quiet` holds back the success lines.
    QObject::connect(&deadline, &QTimer::timeout, app, [&] {
        if (status >= 0)
            return;
        for (const PortState &state : std::as_const(ports)) {
            if (state.answered)
                continue;
            const QString why = state.lastStatus ? QStringLiteral("answered only %1, not %2")
                                                       .arg(*state.lastStatus)
                                                       .arg(request.status.text())
                                                 : QStringLiteral("no answer");
            // The last two values go into one arg() call, so a percent sign in the first cannot be
            // taken for the other's placeholder.
            print(QStringLiteral("quillmarctl: port %1: %2 within %3 s\n")
                      .arg(state.port)
                      .arg(why, seconds(request.timeout)),
                  stderr);
        }
        finish(CommandLine::exitFailed);
    });

    ticker.start();
    // A timeout of zero sets no deadline: the wait then has no time limit.
    if (request.timeout.count() > 0)
        deadline.start(request.timeout);
    // Runs the first round as soon as the loop starts instead of 250 ms later. It must be inside
    // the loop, as exit() has no effect before exec().
    QTimer::singleShot(0, app, poll);
    const int code = QCoreApplication::exec();
    // If something else ended the loop, `status` is still undecided and the loop's own code is
    // passed on.
    return status >= 0 ? status : code;
}

} // namespace WaitCommand
