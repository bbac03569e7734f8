// What the work costs at 10, 100 and 1,000 servers, side by side in one run, in a network and
// pid namespace of its own (it enters one itself, as root), so that only its servers exist:
//   - the app's CPU per 5 s cycle on a real X desktop with a tray, its window hidden (scans
//     only) and shown (scans, probes and painting), the median of the cycles;
//   - `quillmarctl list --no-probe` against `ss -ltnp`, and `quillmarctl list` (probing)
//     against `curl --parallel` asking every server's URL, in paired runs, medians of each.
// The servers are real listening processes answering HTTP, named node, each in a project
// folder of its own: up to 11 processes, the sockets spread over them (1,000 sockets: 11
// processes of 90 or 91). Run on demand: `make bench-cost`, or
//   build/bench/bench_cost [--sizes 10,100,1000] [--pairs 11] [--cycles 6] [--no-app]

#include "ListeningFixture.h"
#include "Platform/linux/DescriptorLimit.h"
#include "ProcessUsage.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int maxProcesses = 11;
constexpr int cycleSeconds = 5;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to its end, its output thrown away; the CPU time it and its threads used,
// in milliseconds, or nothing when it could not run, failed or took over a minute.
std::optional<double> childCpuMs(const QStringList &command, const QProcessEnvironment &env)
{
    std::vector<QByteArray> words;
    for (const QString &word : command)
        words.push_back(word.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (const QString &entry : env.toStringList())
        variables.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : variables)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    for (int waited = 0;; ++waited) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return std::nullopt;
        if (waited == 60000) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            return std::nullopt;
        }
        ::usleep(1000);
    }
    // quillmarctl list exits 1 when it lists nothing, which is a failure here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Fleet
{
    std::vector<std::unique_ptr<ListeningFixture>> processes;
    QList<qint64> ports;
};

// `servers` sockets answering HTTP, over up to 11 processes named node, each in a project
// folder of its own (a package.json with a dev script) under `root`.
std::optional<Fleet> startFleet(int servers, const QString &root)
{
    Fleet fleet;
    const int processes = std::min(servers, maxProcesses);
    for (int i = 0; i < processes; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.http = true;
        const int here = servers / processes + (i < servers % processes ? 1 : 0);
        for (int k = 0; k < here; ++k)
            options.addresses << QStringLiteral("127.0.0.1:0");
        options.workingDirectory = root + QStringLiteral("/app-%1").arg(i);
        QDir().mkpath(options.workingDirectory);
        QFile manifest(options.workingDirectory + QStringLiteral("/package.json"));
        if (!manifest.open(QIODevice::WriteOnly))
            return std::nullopt;
        manifest.write(QStringLiteral("{\"name\": \"app-%1\", \"scripts\": {\"dev\": \"vite\"}, "
                                      "\"devDependencies\": {\"vite\": \"^5.0.0\"}}\n")
                           .arg(i)
                           .toUtf8());
        manifest.close();
        auto fixture = ListeningFixture::start(options);
        if (!fixture)
            return std::nullopt;
        fleet.ports << fixture->ports();
        fleet.processes.push_back(std::move(fixture));
    }
    return fleet;
}

// How many servers `quillmarctl list --no-probe --json` lists: the figures are only worth
// something when it sees every one.
qsizetype listedCount(const QProcessEnvironment &env)
{
    QProcess list;
    list.setProcessEnvironment(env);
    list.start(QStringLiteral(QUILLMARCTL),
               {QStringLiteral("list"), QStringLiteral("--no-probe"), QStringLiteral("--json")});
    if (!list.waitForFinished(60000))
        return -1;
    return QJsonDocument::fromJson(list.readAllStandardOutput()).array().size();
}

struct CliFigures
{
    double ss = 0, listNoProbe = 0, curl = 0, list = 0;
    int failed = 0;
};

CliFigures measureCli(const Fleet &fleet, int pairs, const QProcessEnvironment &env)
{
    const QStringList ss{QStringLiteral("ss"), QStringLiteral("-ltnp")};
    const QStringList list{QStringLiteral(QUILLMARCTL), QStringLiteral("list")};
    const QStringList listNoProbe = list + QStringList{QStringLiteral("--no-probe")};
    // curl's own parallel client asking each server once, as the probe does: HEAD, no proxy,
    // as many at once as curl allows.
    QStringList curl{QStringLiteral("curl"),
                     QStringLiteral("--silent"),
                     QStringLiteral("--head"),
                     QStringLiteral("--noproxy"),
                     QStringLiteral("*"),
                     QStringLiteral("--parallel"),
                     QStringLiteral("--parallel-immediate"),
                     QStringLiteral("--parallel-max"),
                     QStringLiteral("300")};
    for (qint64 port : fleet.ports)
        curl << QStringLiteral("http://127.0.0.1:%1/").arg(port);

    std::vector<double> ssRuns, listNoProbeRuns, curlRuns, listRuns;
    CliFigures figures;
    auto run = [&](const QStringList &command, std::vector<double> &into) {
        if (const std::optional<double> ms = childCpuMs(command, env))
            into.push_back(*ms);
        else
            ++figures.failed;
    };
    // Each pair runs the two it compares one right after the other.
    for (int i = 0; i < pairs; ++i) {
        run(ss, ssRuns);
        run(listNoProbe, listNoProbeRuns);
        run(curl, curlRuns);
        run(list, listRuns);
    }
    figures.ss = median(ssRuns);
    figures.listNoProbe = median(listNoProbeRuns);
    figures.curl = median(curlRuns);
    figures.list = median(listRuns);
    return figures;
}

struct AppFigures
{
    double hidden = 0, shown = 0;
    bool ok = false;
};

// CPU of the app per 5 s window, median over `cycles` windows, hidden and then shown.
AppFigures measureApp(XSession &session, int cycles)
{
    AppFigures figures;
    auto quillmar = session.launch(QStringLiteral(QUILLMAR_APP));
    const auto icon = session.waitForWindow(
        QStringLiteral("quillmar"), [](const QRect &g) { return g.width() <= 64; }, 30000);
    if (!icon) {
        std::fprintf(stderr, "no tray icon\n");
        return figures;
    }
    auto perCycle = [&](qint64 pid) {
        std::vector<double> windows;
        Usage previous = usageOf(pid);
        for (int i = 0; i < cycles; ++i) {
            QThread::sleep(cycleSeconds);
            const Usage now = usageOf(pid);
            windows.push_back((now.cpuSeconds - previous.cpuSeconds) * 1e3);
            previous = now;
        }
        return median(windows);
    };
    const qint64 pid = quillmar->processId();
    auto open = [&] {
        session.click(icon->geometry.center());
        return session
            .waitForWindow(
                QStringLiteral("quillmar"), [](const QRect &g) { return g.width() == 384; }, 30000)
            .has_value();
    };
    // The refresh loop starts with the first opening; the popover closes on a click elsewhere.
    // Each change of state is given a cycle before the steady cycles are measured.
    if (!open()) {
        std::fprintf(stderr, "no popover\n");
        return figures;
    }
    QThread::sleep(cycleSeconds + 1);
    session.click(QPoint(20, 700));
    QThread::sleep(cycleSeconds + 1);
    figures.hidden = perCycle(pid);
    if (!open()) {
        std::fprintf(stderr, "no popover the second time\n");
        return figures;
    }
    QThread::sleep(cycleSeconds + 1);
    figures.shown = perCycle(pid);
    figures.ok = true;
    quillmar->terminate();
    if (!quillmar->waitForFinished(10000))
        quillmar->kill();
    return figures;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// The bench's own network and pid namespace, entered by running itself again under unshare;
// false (with a message) where that cannot be done.
bool inPrivateNamespaces(int argc, char *argv[])
{
    if (qEnvironmentVariable("QUILLMAR_BENCH_NAMESPACES") == QStringLiteral("1")) {
        QProcess loopback;
        loopback.start(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                              QStringLiteral("lo"), QStringLiteral("up")});
        return loopback.waitForFinished(10000) && loopback.exitCode() == 0;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_cost makes its own network and pid namespaces: run it as "
                             "root\n");
        return false;
    }
    // Our own path, which unshare's /proc/self/exe would no longer be.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("readlink");
        return false;
    }
    ::setenv("QUILLMAR_BENCH_NAMESPACES", "1", 1);
    std::vector<char *> command{const_cast<char *>("unshare"),      const_cast<char *>("-n"),
                                const_cast<char *>("-p"),           const_cast<char *>("-f"),
                                const_cast<char *>("--mount-proc"), self};
    for (int i = 1; i < argc; ++i)
        command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp("unshare", command.data());
    std::perror("unshare");
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!inPrivateNamespaces(argc, argv))
        return 1;
    DescriptorLimit::raise();
    QCoreApplication app(argc, argv);
    QList<int> sizes{10, 100, 1000};
    int pairs = 11;
    int cycles = 6;
    bool withApp = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString &size : args[++i].split(u','))
                sizes << std::max(1, size.toInt());
        } else if (args[i] == QStringLiteral("--pairs") && i + 1 < args.size()) {
            pairs = std::max(1, args[++i].toInt());
        } else if (args[i] == QStringLiteral("--cycles") && i + 1 < args.size()) {
            cycles = std::max(1, args[++i].toInt());
        } else if (args[i] == QStringLiteral("--no-app")) {
            withApp = false;
        } else {
            std::fprintf(stderr, "usage: bench_cost [--sizes 10,100,1000] [--pairs N] "
                                 "[--cycles N] [--no-app]\n");
            return 2;
        }
    }
    for (const char *tool : {"ss", "curl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "missing: %s\n", tool);
            return 1;
        }
    }
    if (withApp && !XSession::missingTools().isEmpty()) {
        std::fprintf(stderr, "missing: %s\n", qPrintable(XSession::missingTools().join(u' ')));
        return 1;
    }

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    std::unique_ptr<XSession> session;
    if (withApp) {
        session = std::make_unique<XSession>(home.path());
        if (!session->start())
            return 1;
    }

    std::printf("cost at each size, in a private network and pid namespace; CLI: medians of %d "
                "paired runs; app: median of %d cycles of %d s\n",
                pairs, cycles, cycleSeconds);
    bool allMet = true;
    for (int size : sizes) {
        const QString root = home.filePath(QStringLiteral("servers-%1").arg(size));
        std::optional<Fleet> fleet = startFleet(size, root);
        if (!fleet) {
            std::fprintf(stderr, "could not start %d servers\n", size);
            return 1;
        }
        std::printf("\n%d servers (%zu processes named node, each in a project folder)\n", size,
                    fleet->processes.size());
        const qsizetype listed = listedCount(env);
        if (listed != size) {
            std::fprintf(stderr, "quillmarctl lists %lld servers, not %d\n",
                         static_cast<long long>(listed), size);
            return 1;
        }
        const CliFigures cli = measureCli(*fleet, pairs, env);
        if (cli.failed > 0)
            std::printf("  %d runs failed and are left out\n", cli.failed);
        const double noProbeRatio = cli.ss > 0 ? cli.listNoProbe / cli.ss : 0;
        const double probeRatio = cli.curl > 0 ? cli.list / cli.curl : 0;
        std::printf("  ss -ltnp                     %8.1f ms CPU\n", cli.ss);
        std::printf("  quillmarctl list --no-probe  %8.1f ms CPU  %5.2f x ss", cli.listNoProbe,
                    noProbeRatio);
        const double noProbeTarget = size <= 10 ? 1.5 : size >= 1000 ? 3.0 : 0;
        if (noProbeTarget > 0) {
            std::printf("    target <= %.1f x: %s", noProbeTarget,
                        verdict(noProbeRatio <= noProbeTarget));
            allMet = allMet && noProbeRatio <= noProbeTarget;
        }
        std::printf("\n  curl --parallel              %8.1f ms CPU\n", cli.curl);
        std::printf("  quillmarctl list             %8.1f ms CPU  %5.2f x curl  target <= 1.5 x: "
                    "%s\n",
                    cli.list, probeRatio, verdict(probeRatio <= 1.5));
        allMet = allMet && probeRatio <= 1.5;
        std::printf("    of which probing           %8.1f ms (list less list --no-probe), %.2f x "
                    "curl\n",
                    cli.list - cli.listNoProbe,
                    cli.curl > 0 ? (cli.list - cli.listNoProbe) / cli.curl : 0);
        if (session) {
            const AppFigures figures = measureApp(*session, cycles);
            if (!figures.ok)
                return 1;
            const double target = size <= 10 ? 5 : size <= 100 ? 12 : 100;
            std::printf("  app, window hidden, per cycle %7.1f ms CPU (%.2f %% of a core)\n",
                        figures.hidden, figures.hidden / (cycleSeconds * 10.0));
            std::printf("  app, window shown, per cycle  %7.1f ms CPU (%.2f %% of a core)  target "
                        "< %.0f ms: %s\n",
                        figures.shown, figures.shown / (cycleSeconds * 10.0), target,
                        verdict(figures.shown < target));
            allMet = allMet && figures.shown < target;
        }
        std::fflush(stdout);
    }
    std::printf("\nall targets %s\n", allMet ? "met" : "NOT met");
    return 0;
}
