#pragma once

#include <QStringView>

#include <charconv>
#include <limits>
#include <optional>
#include <type_traits>

// The standard text-to-integer conversion used wherever the system reads numbers from tool
// output or settings: an optional single "+" or "-", then ASCII digits only (no spaces), with a
// value that fits `Int`. Anything else is not a number.
template<typename Int>
std::optional<Int> parseInteger(QStringView text)
{
    static_assert(std::is_integral_v<Int> && std::is_signed_v<Int>);
    // A sign and the digits of any 64-bit value fit; longer texts are out of range anyway.
    char buffer[32] = {};
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buffer))
        return std::nullopt;
    qsizetype n = 0;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
        buffer[n++] = static_cast<char>(c.unicode());
    }
    const char *begin = buffer;
    const char *end = buffer + n;
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    // The magnitude as unsigned, so that the minimum value stays representable.
    unsigned long long magnitude = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, magnitude);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    using Limits = std::numeric_limits<Int>;
    if (negative) {
        if (magnitude == 0)
            return Int(0);
        if (magnitude > static_cast<unsigned long long>(Limits::max()) + 1ULL)
            return std::nullopt;
        return static_cast<Int>(-static_cast<long long>(magnitude - 1) - 1);
    }
    if (magnitude > static_cast<unsigned long long>(Limits::max()))
        return std::nullopt;
    return static_cast<Int>(magnitude);
}
