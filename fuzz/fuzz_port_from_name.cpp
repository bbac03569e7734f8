// The value of a listing's "n" line: host, last colon, port.
#include "Core/PortScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<qint64> port = PortScanner::portFromName(name);
    // A port always comes from the text after a colon.
    if (port && !name.contains(u':'))
        std::abort();
    return 0;
}
