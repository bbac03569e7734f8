#include "Platform/linux/DescriptorLimit.h"

#include <algorithm>

namespace DescriptorLimit {

namespace {

// Taken once, at the first call of raise() or original(), before any raise.
const rlimit &startingLimit()
{
    static const rlimit limit = [] {
        rlimit l{};
        if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
            l = {RLIM_INFINITY, RLIM_INFINITY};
        return l;
    }();
    return limit;
}

} // namespace

void raise()
{
    startingLimit();
    constexpr rlim_t wanted = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

rlimit original()
{
    return startingLimit();
}

} // namespace DescriptorLimit
