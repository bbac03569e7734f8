/*
 * Maps each sort order to its stored text and its label through one table, and finds the order
 * again from the stored text.
 */
#include "Core/SortOrder.h"

namespace {

struct Entry
{
    QStringView raw;
    QStringView label;
};

// Rows stand in the enum's order, since the enum value is the index: status is 2 and finds the
// third row.
constexpr std::array<Entry, 4> table{{
    {u"port", u"Port"},
    {u"name", u"Name"},
    {u"status", u"Status"},
    {u"uptime", u"Uptime"},
}};

} // namespace

namespace SortOrders {

QString rawValue(SortOrder order)
{
    return table[static_cast<std::size_t>(order)].raw.toString();
}

QString label(SortOrder order)
{
    return table[static_cast<std::size_t>(order)].label.toString();
}

std::optional<SortOrder> fromRawValue(QStringView text)
{
    // Case counts: "port" matches, "Port" gives nullopt.
    for (SortOrder order : allCases()) {
        if (table[static_cast<std::size_t>(order)].raw == text)
            return order;
    }
    return std::nullopt;
}

const std::array<SortOrder, 4> &allCases()
{
    static constexpr std::array<SortOrder, 4> cases{SortOrder::port, SortOrder::name,
                                                    SortOrder::status, SortOrder::uptime};
    return cases;
}

} // namespace SortOrders
