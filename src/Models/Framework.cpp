/*
 * Maps each framework to its display name, symbol name and accent colour through one constant
 * table indexed by the enumerator's value. The accessors each read one field of an entry, while
 * fromRawValue() goes the other way, walking allCases() and comparing names. The enum, the table
 * and the count must therefore agree in order and length.
 */
#include "Models/Framework.h"

namespace {

struct Entry
{
    const char16_t *rawValue;
    const char *symbol;
    Rgb accent;
};

constexpr Rgb pythonBlue{107, 168, 224};
constexpr Rgb vueGreen{66, 211, 146};
constexpr const char *codeSymbol = "chevron.left.forwardslash.chevron.right";

// Row i belongs to the enumerator with value i, so a new framework needs its row at the same
// position and a higher count. Too few rows would still compile and leave null pointers in the
// last entries.
constexpr std::array<Entry, Frameworks::count> table{{
    {u"Next.js", "server.rack", {229, 229, 229}},
    {u"Vite", "bolt.fill", {183, 148, 246}},
    {u"React", "atom", {97, 218, 251}},
    {u"Vue", "leaf.fill", vueGreen},
    {u"Svelte", "flame.fill", {255, 106, 61}},
    {u"Nuxt", "leaf.fill", vueGreen},
    {u"Astro", "sparkles", {244, 114, 182}},
    {u"Remix", "square.stack.3d.up.fill", {124, 156, 255}},
    {u"Angular", "shield.lefthalf.filled", {244, 114, 160}},
    {u"Node", "server.rack", {108, 194, 74}},
    {u"Deno", "server.rack", {212, 212, 212}},
    {u"Bun", "server.rack", {240, 220, 184}},
    {u"Python", codeSymbol, pythonBlue},
    {u"Django", codeSymbol, pythonBlue},
    {u"Flask", codeSymbol, pythonBlue},
    {u"FastAPI", codeSymbol, pythonBlue},
    {u"Rails", "tram.fill", {255, 107, 91}},
    {u"Go", "hare.fill", {93, 214, 201}},
    {u"Rust", "gearshape.2.fill", {245, 158, 11}},
    {u"PHP", "curlybraces", {154, 160, 218}},
    {u"Java", "cup.and.saucer.fill", {235, 144, 112}},
    {u".NET", "square.grid.2x2.fill", {167, 139, 250}},
    {u"Docker", "shippingbox.fill", {74, 168, 240}},
    {u"Server", "globe", {156, 163, 175}},
}};

const Entry &entry(Framework framework)
{
    // The index is not checked, so the argument must be a declared enumerator.
    return table[static_cast<std::size_t>(framework)];
}

} // namespace

namespace Frameworks {

QString rawValue(Framework framework)
{
    return QString::fromUtf16(entry(framework).rawValue);
}

QString symbol(Framework framework)
{
    return QString::fromLatin1(entry(framework).symbol);
}

Rgb accent(Framework framework)
{
    return entry(framework).accent;
}

std::optional<Framework> fromRawValue(QStringView text)
{
    // The comparison is case-sensitive: "Vue" is found, "vue" is not.
    for (Framework framework : allCases()) {
        if (text == QStringView(entry(framework).rawValue))
            return framework;
    }
    return std::nullopt;
}

const std::array<Framework, count> &allCases()
{
    // Built once, on the first call, and then shared by reference. The casts rely on the
    // enumerators running from 0 to count - 1 without gaps.
    static const std::array<Framework, count> cases = [] {
        std::array<Framework, count> all{};
        for (int i = 0; i < count; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<Framework>(i);
        return all;
    }();
    return cases;
}

} // namespace Frameworks
