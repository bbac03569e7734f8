// The scan's CPU when many sockets share few processes and folders: 1,000 listening sockets
// held by 11 real processes, each in a project folder of its own (package.json or marker
// files), scanned through the native source as the hidden app's cycle scans them (one source
// kept from scan to scan), with nothing else kept and with the scan memory the app keeps.
// Median thread CPU per scan, after a warm-up scan. Run on demand,
// best in a network namespace of its own so that only these sockets are listed:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_scan_sockets'
// bench/scan_syscalls.sh counts the same fixture's file-system calls of one
// `quillmarctl list --no-probe`.

#include "Core/PortScanner.h"
#include "Core/ScanMemory.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int processes = 11;
constexpr int sockets = 1000;

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double medianCpuMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        work();
        times.push_back(threadCpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Project
{
    const char *command;
    const char *file; // written into the folder
    const char *content;
};

const Project projects[processes] = {
    {"node", "package.json", R"({"name": "shop-front", "dependencies": {"next": "14"}})"},
    {"node", "package.json", R"({"name": "@acme/admin", "devDependencies": {"vite": "5"}})"},
    {"node", "package.json", R"({"name": "docs", "dependencies": {"astro": "4"}})"},
    {"node", "package.json", R"({"name": "api", "dependencies": {"express": "4"}})"},
    {"bun", "package.json", R"({"name": "edge", "dependencies": {"hono": "4"}})"},
    {"deno", "package.json", "not json"},
    {"python3", "manage.py", ""},
    {"python3", "requirements.txt", "flask\n"},
    {"cargo", "Cargo.toml", "[package]\n"},
    {"go", "go.mod", "module x\n"},
    {"java", "pom.xml", "<project/>\n"},
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmar-bench-home-XXXXXX"));
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));

    std::vector<std::unique_ptr<ListeningFixture>> fixtures;
    for (int i = 0; i < processes; ++i) {
        const QString folder = home.filePath(QStringLiteral("project-%1").arg(i));
        QDir().mkpath(folder);
        QFile file(folder + u'/' + QLatin1StringView(projects[i].file));
        if (!file.open(QIODevice::WriteOnly) || file.write(projects[i].content) < 0)
            return 1;
        file.close();
        ListeningFixture::Options options;
        options.command = QLatin1StringView(projects[i].command);
        const int count = sockets / processes + (i < sockets % processes ? 1 : 0);
        for (int s = 0; s < count; ++s)
            options.addresses << QStringLiteral("127.0.0.1:0");
        options.workingDirectory = folder;
        fixtures.push_back(ListeningFixture::start(options));
        if (!fixtures.back()) {
            std::fprintf(stderr, "bench_scan_sockets: fixture %d did not start\n", i);
            return 1;
        }
    }

    NativeSource source;
    LinuxProcessControl control;
    const int found = int(PortScanner::scan(source, control).size()); // places every owner
    std::printf("Scan of %d sockets held by %d processes in %d folders (median thread CPU of "
                "101 scans, one native source kept between them)\n",
                sockets, processes, processes);
    std::printf("  services found            %d\n", found);
    const double fresh = medianCpuMs(101, [&] { PortScanner::scan(source, control); });
    std::printf("  per scan, nothing kept    %10.3f ms CPU\n", fresh);
    // As the app scans: what holds from one scan to the next kept (folders' and processes'
    // facts). Its files were written just now, so first wait until their times have settled.
    ScanMemory memory;
    PortScanner::scan(source, control, memory);
    QThread::msleep(ScanMemory::settleNs / 1'000'000 + 100);
    PortScanner::scan(source, control, memory);
    const ScanMemory::Reads before = memory.reads();
    const double kept = medianCpuMs(101, [&] { PortScanner::scan(source, control, memory); });
    const ScanMemory::Reads after = memory.reads();
    std::printf("  per scan, facts kept      %10.3f ms CPU   (%d folders, %d command lines read "
                "again in 101 scans)\n",
                kept, after.folders - before.folders, after.commandLines - before.commandLines);
    return found == sockets ? 0 : 1;
}
