#include "cli/ListCommand.h"

#include "Core/PortScanner.h"

#include <cstdio>

namespace Cli {

int run(const QStringList &)
{
    const QList<Service> services = PortScanner::scan();
    std::printf("%lld services\n", static_cast<long long>(services.size()));
    return 0;
}

} // namespace Cli
