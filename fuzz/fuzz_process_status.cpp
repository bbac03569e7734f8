// The output of `ps -o etime=,%cpu=,rss= -p PID`, and an elapsed-time column on its own.
#include "Core/ProcessInspector.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)ProcessInspector::parseStats(text);
    (void)ProcessInspector::parseETime(text);
    return 0;
}
