/*
 * Rewrites outside text so that control characters and invisible ones show as visible marks.
 * sanitized() first has codePoints() join the UTF-16 units into whole code points, then judges
 * each one by its class and, for an invisible one, by its neighbours through staysInEmoji(). Two
 * of the classes come from range tables that are searched by bisection and whose order is checked
 * at compile time.
 */
#include "Core/VisibleText.h"

#include "UnicodeTables.h"

#include <algorithm>
#include <iterator>

namespace {

// Each range must not end before it starts, and must start after the previous one ends: 1-3, 4-6
// passes, 1-3, 3-6 fails. The binary search in inRanges() depends on this order.
template<std::size_t N>
constexpr bool isSortedAndDisjoint(const std::pair<char32_t, char32_t> (&ranges)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (ranges[i].first > ranges[i].second ||
            (i > 0 && ranges[i - 1].second >= ranges[i].first))
            return false;
    }
    return true;
}
static_assert(isSortedAndDisjoint(UnicodeTables::defaultIgnorable));
static_assert(isSortedAndDisjoint(UnicodeTables::extendedPictographic));

template<std::size_t N>
bool inRanges(const std::pair<char32_t, char32_t> (&ranges)[N], char32_t c)
{
    // The first range that ends at or after c.
    const auto *it =
        std::lower_bound(std::begin(ranges), std::end(ranges), c,
                         [](const auto &range, char32_t v) { return range.second < v; });
    // The range found may start beyond c: with 5-9 and 20-30, c = 12 finds 20-30, and the test on
    // its first value rejects it.
    return it != std::end(ranges) && it->first <= c;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

constexpr char32_t zeroWidthJoiner = 0x200d;
constexpr char32_t emojiPresentation = 0xfe0f; // VS16
constexpr char32_t combiningKeycap = 0x20e3;

bool isEmojiModifier(char32_t c)
{
    return c >= 0x1f3fb && c <= 0x1f3ff;
}

QString codePoint(char32_t c)
{
    // Pads to at least four hex digits: 0xAD gives <U+00AD>, while 0xE0001 keeps its five.
    return QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace VisibleText {

bool isDefaultIgnorable(char32_t c)
{
    return inRanges(UnicodeTables::defaultIgnorable, c);
}

bool isExtendedPictographic(char32_t c)
{
    return inRanges(UnicodeTables::extendedPictographic, c);
}

bool isHidden(char32_t c)
{
    return isControl(c) || c == 0x2028 || c == 0x2029 || isDefaultIgnorable(c);
}

bool staysInEmoji(const QList<char32_t> &text, qsizetype index)
{
    // A 0 stands for a missing neighbour: value() returns it past the end, and the test on index
    // supplies it before the start.
    const char32_t c = text.value(index);
    const char32_t before = index > 0 ? text[index - 1] : 0;
    const char32_t after = text.value(index + 1);
    if (c == emojiPresentation) {
        // Red heart + VS16, and the keycaps: digit, "#" or "*" + VS16 + U+20E3.
        return isExtendedPictographic(before) ||
               (after == combiningKeycap &&
                ((before >= '0' && before <= '9') || before == '#' || before == '*'));
    }
    if (c == zeroWidthJoiner && isExtendedPictographic(after)) {
        // Woman + skin tone + ZWJ + laptop, white flag + VS16 + ZWJ + rainbow: an emoji
        // before it, perhaps with one skin tone or VS16.
        if (isExtendedPictographic(before))
            return true;
        // The check on index comes before the look two places back, which would otherwise reach
        // before the start of the list.
        return (before == emojiPresentation || isEmojiModifier(before)) && index >= 2 &&
               isExtendedPictographic(text[index - 2]);
    }
    return false;
}

QList<char32_t> codePoints(QStringView text)
{
    QList<char32_t> chars;
    chars.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The inner ++i consumes the low half, so a pair yields one code point: D83D DE00 becomes
        // U+1F600. A high surrogate at the very end fails the bounds test and is replaced below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            chars.append(QChar::surrogateToUcs4(c, text[++i]));
            continue;
        }
        chars.append(c.isSurrogate() ? char32_t(QChar::ReplacementCharacter)
                                     : char32_t(c.unicode()));
    }
    return chars;
}

QString sanitized(QStringView text)
{
    const QList<char32_t> chars = codePoints(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // Tested before isHidden(), which is true for control characters too and would turn a line
        // break into <U+000A> instead of "?".
        if (isControl(c))
            out += u'?';
        else if (isHidden(c) && !staysInEmoji(chars, i))
            out += codePoint(c);
        else
            out += QStringView(QChar::fromUcs4(c));
    }
    return out;
}

} // namespace VisibleText
