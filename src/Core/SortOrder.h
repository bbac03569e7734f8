#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The four list orders; the raw value is what the setting stores.
enum class SortOrder
{
    port,
    name,
    status,
    uptime,
};

namespace SortOrders {

QString rawValue(SortOrder order);
// Shown in the sort picker: "Port", "Name", "Status", "Uptime".
QString label(SortOrder order);
// Only the four raw values, compared exactly.
std::optional<SortOrder> fromRawValue(QStringView text);
const std::array<SortOrder, 4> &allCases();

} // namespace SortOrders
