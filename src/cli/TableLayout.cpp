/*
 * Works out how a table fits a number of terminal cells, and measures and cuts text in those
 * cells. Both cutting functions take their measure from displayWidth(), which adds up charWidth()
 * per code point, so cutting and measuring agree. fit() deals in widths alone and never sees cell
 * text. The one lasting state is the locale that charWidth() creates on its first non-ASCII
 * character and keeps.
 */
#include "cli/TableLayout.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cwchar>

namespace {

using TableLayout::Column;

// The order columns are given up in, once FOLDER is as narrow as it gets.
constexpr std::array dropOrder{Column::address, Column::memory,    Column::cpu, Column::uptime,
                               Column::folder,  Column::framework, Column::pid};

constexpr bool isPrintableAscii(char32_t c)
{
    return c >= 0x20 && c < 0x7f;
}

qsizetype charWidth(char32_t c)
{
    if (isPrintableAscii(c))
        return 1;
    // The C library's cell widths of UTF-8, whatever locale the program runs in: it sets
    // none, and in the "C" locale every non-ASCII character would count as one.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    // uselocale() switches the calling thread only, and the old locale goes back right after the
    // lookup. If the UTF-8 locale could not be created, the width comes from whatever locale is
    // current.
    const locale_t previous = utf8 ? ::uselocale(utf8) : locale_t(nullptr);
    const int w = ::wcwidth(static_cast<wchar_t>(c));
    if (utf8)
        ::uselocale(previous);
    return w < 0 ? 1 : w; // unprintable ones are replaced before they get here
}

QString fromUcs4(const QList<uint> &chars)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size());
}

} // namespace

namespace TableLayout {

// Tries the full set of columns, then drops one per pass until the rest fits. With PORT 5, NAME
// 20, FOLDER 30, STATUS 10 and width 60, the others take 35 plus 6 for gaps, so FOLDER gets 19. At
// width 50 it would get 9, below the minimum, so it goes, and the remaining 39 fit.
Fit fit(const QList<std::pair<Column, qsizetype>> &natural, qsizetype width)
{
    QList<std::pair<Column, qsizetype>> shown = natural;
    auto folderNatural = [&]() -> qsizetype {
        for (const auto &[column, w] : natural) {
            if (column == Column::folder)
                return w;
        }
        return 0;
    };
    auto result = [&](qsizetype folderWidth) {
        Fit fit;
        for (const auto &entry : std::as_const(shown))
            fit.columns << entry.first;
        fit.folderWidth = fit.columns.contains(Column::folder) ? folderWidth : 0;
        return fit;
    };
    if (width <= 0)
        return result(folderNatural());

    // The width everything but FOLDER takes, gaps included.
    auto others = [&] {
        qsizetype total = 0;
        for (const auto &[column, w] : std::as_const(shown)) {
            if (column != Column::folder)
                total += w;
        }
        // FOLDER's own gap counts for as long as it is shown. The max() keeps an empty list from
        // yielding a negative gap.
        return total + gap * std::max<qsizetype>(0, shown.size() - 1);
    };
    auto hasFolder = [&] {
        return std::any_of(shown.cbegin(), shown.cend(),
                           [](const auto &entry) { return entry.first == Column::folder; });
    };

    for (qsizetype dropped = 0;; ++dropped) {
        const qsizetype room = width - others();
        if (!hasFolder()) {
            if (room >= 0)
                return result(0);
        } else {
            const qsizetype folder = std::min(folderNatural(), room);
            // A folder column that is narrow by nature needs only its own width: one of 8 is
            // accepted with 8 cells of room, not 12.
            if (folder >= std::min(folderNatural(), minFolderWidth))
                return result(folder);
        }
        // Nothing is left to drop: the remaining columns are returned even though they overrun the
        // width.
        if (dropped >= static_cast<qsizetype>(dropOrder.size()))
            return result(std::min(folderNatural(), minFolderWidth));
        const Column next = dropOrder[static_cast<size_t>(dropped)];
        // Dropping a column the table never had changes nothing, and the next pass moves on to the
        // following one.
        shown.removeIf([next](const auto &entry) { return entry.first == next; });
    }
}

qsizetype displayWidth(QStringView text)
{
    // Printable ASCII, most of any table, is a cell a character: no decoding, no locale
    // switch.
    if (std::all_of(text.begin(), text.end(),
                    [](QChar c) { return isPrintableAscii(c.unicode()); }))
        return text.size();
    qsizetype total = 0;
    for (const char32_t c : text.toUcs4())
        total += charWidth(c);
    return total;
}

QString elideMiddle(const QString &text, qsizetype width)
{
    if (displayWidth(text) <= width)
        return text;
    if (width <= 0)
        return QString();
    const QList<uint> chars = text.toUcs4();
    // The end of a path names the project: it gets the larger half.
    const qsizetype headRoom = (width - 1) / 2;
    // The two halves and the one-cell ellipsis add up to the width: 10 gives 4 + 1 + 5. They
    // cannot overlap, since together they hold less than the text's full width.
    const qsizetype tailRoom = width - 1 - headRoom;
    QList<uint> head;
    qsizetype used = 0;
    for (const uint c : chars) {
        // A wide character that would straddle the limit is left out, so the result can be
        // narrower than asked.
        if (used + charWidth(c) > headRoom)
            break;
        used += charWidth(c);
        head << c;
    }
    QList<uint> tail;
    used = 0;
    for (auto it = chars.crbegin(); it != chars.crend(); ++it) {
        if (used + charWidth(*it) > tailRoom)
            break;
        used += charWidth(*it);
        tail.prepend(*it);
    }
    return fromUcs4(head) + u'\u2026' + fromUcs4(tail);
}

QString elideRight(const QString &text, qsizetype width)
{
    if (displayWidth(text) <= width)
        return text;
    if (width <= 0)
        return QString();
    QList<uint> head;
    qsizetype used = 0;
    for (const uint c : text.toUcs4()) {
        // One cell is kept for the ellipsis: "framework" in 5 becomes "fram…". Marks of width zero
        // still pass when the room is used up, so they stay with their base character.
        if (used + charWidth(c) > width - 1)
            break;
        used += charWidth(c);
        head << c;
    }
    return fromUcs4(head) + u'\u2026';
}

QString withFewMarks(const QString &text)
{
    QList<uint> kept;
    int marks = 0;
    for (const uint c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool mark = category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining ||
                          category == QChar::Mark_Enclosing;
        // Counts the current run of marks; any other character resets it. A letter with five marks
        // keeps the first two.
        marks = mark ? marks + 1 : 0;
        if (marks <= maxMarks)
            kept << c;
    }
    return fromUcs4(kept);
}

} // namespace TableLayout
