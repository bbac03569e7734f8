#include "Platform/ListenerSource.h"

#include "Platform/Integers.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<QStringView, 5> localHosts{u"*", u"127.0.0.1", u"[::1]", u"localhost",
                                                u"[::]"};

} // namespace

ListenerSource::~ListenerSource() = default;

std::optional<quint64> ListenerSource::knownStartTime(qint32)
{
    return std::nullopt;
}

std::optional<qint64> portFromName(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView host = name.first(colon);
    const std::optional<qint64> port = parseInteger<qint64>(name.sliced(colon + 1));
    if (!port)
        return std::nullopt;
    if (std::find(localHosts.begin(), localHosts.end(), host) == localHosts.end())
        return std::nullopt;
    return port;
}
