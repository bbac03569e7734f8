#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// What a discovered server is built with. The enumerator order is the catalogue's
// declaration order; the display name is the raw value and is unique per case.
enum class Framework : std::uint8_t
{
    next,
    vite,
    react,
    vue,
    svelte,
    nuxt,
    astro,
    remix,
    angular,
    node,
    deno,
    bun,
    python,
    django,
    flask,
    fastapi,
    rails,
    go,
    rust,
    php,
    java,
    dotnet,
    docker,
    generic,
};

// An opaque sRGB colour; the views turn it into a QColor, so the core needs no QtGui.
struct Rgb
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    double redF() const { return red / 255.0; }
    double greenF() const { return green / 255.0; }
    double blueF() const { return blue / 255.0; }
    double alphaF() const { return 1.0; }
    friend bool operator==(Rgb, Rgb) = default;
};

namespace Frameworks {

inline constexpr int count = 24;

QString rawValue(Framework framework);
QString symbol(Framework framework);
Rgb accent(Framework framework);

// The case whose display name equals text exactly; nothing for any other text.
std::optional<Framework> fromRawValue(QStringView text);

// All cases in declaration order.
const std::array<Framework, count> &allCases();

} // namespace Frameworks

inline size_t qHash(Framework framework, size_t seed = 0) noexcept
{
    return qHash(static_cast<std::uint8_t>(framework), seed);
}
