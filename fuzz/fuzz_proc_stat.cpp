// /proc/<pid>/stat, statm, status and /proc/uptime, and the statistics made from them. The
// process name inside stat is chosen by whoever starts the process, and the stop's identity
// check relies on the start time read after it: a stat line around any name must give back
// that name and exactly its fields.
#include "Platform/linux/ProcParsers.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<ProcParsers::Stat> stat = ProcParsers::parseStat(bytes);
    const std::optional<double> uptime = ProcParsers::parseUptime(bytes);
    const std::optional<quint64> rss = ProcParsers::parseVmRssKiB(bytes);
    (void)ProcParsers::parseStatmResidentKiB(bytes, 4);
    if (stat)
        (void)ProcParsers::processStats(*stat, uptime.value_or(100.0), rss, 100);
    if (uptime)
        (void)ProcParsers::processStats(ProcParsers::Stat{}, *uptime, rss, 100);

    // The kernel's name is at most 15 bytes, without NUL; longer inputs still must not confuse.
    const QByteArray name = bytes.toByteArray().replace('\0', 'x');
    const QByteArray line = "4242 (" + name +
                            ") S 1 4242 4242 0 -1 4194560 100 0 0 0 17 23 0 0 20 0 1 0 987654 "
                            "1000000 200 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 3 0 "
                            "0 0 0 0\n";
    const std::optional<ProcParsers::Stat> built = ProcParsers::parseStat(line);
    if (!built || built->comm != name || built->state != 'S' || built->utime != 17 ||
        built->stime != 23 || built->startTime != 987654)
        std::abort();
    return 0;
}
