// lsof's field output (-FpcdnPT, and -Fn for a working directory) as Shell hands it over:
// decoded UTF-8 text.
#include "Core/PortScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<RawListener> listeners = PortScanner::parseListeners(text);
    // Each listener stands for one "n" line, so there can never be more than there are lines.
    if (listeners.size() > text.count(u'\n') + 1)
        std::abort();
    (void)PortScanner::parseWorkingDirectory(text);
    return 0;
}
