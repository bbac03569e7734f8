/*
 * Decides which pieces of a service row's title and address lines fit a given width, and where
 * they sit. Both lines fill from the left: the leading text is measured first, and what it leaves
 * over goes to the pieces after it, which show whole, cut with an ellipsis, or not at all. A piece
 * left out keeps its default empty state. Positions rest on the widths of the shared fonts, so a
 * painter has to draw with those same fonts.
 */
#include "Views/RowLayout.h"

#include "Views/Icons.h"
#include "Views/ViewStyle.h"

#include <algorithm>

namespace {

const QChar ellipsis(0x2026);

// Characters of `full` that `shown` keeps before its ellipsis (all of them when uncut).
qsizetype keptCharacters(const QString &full, const QString &shown)
{
    // Compared first, so that an uncut text which itself ends in an ellipsis is not counted one
    // short.
    if (shown == full)
        return full.size();
    // "abc…" counts 3; a result without the ellipsis, such as an empty one, counts 0.
    return shown.endsWith(ellipsis) ? shown.size() - 1 : 0;
}

} // namespace

const RowLayout::Fonts &RowLayout::fonts()
{
    static const Fonts rowFonts = [] {
        QFont tag = ViewStyle::systemFont(8.5, QFont::DemiBold);
        tag.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        // The values fill Fonts by position, and its members share one type: a swapped pair would
        // still compile but measure with the wrong font.
        return Fonts{
            ViewStyle::exactText(13.5, QFont::DemiBold),
            ExactFont(tag, 8.5),
            ViewStyle::exactMonospaced(11.5, QFont::Medium),
            ViewStyle::exactText(13),
            ViewStyle::exactText(11),
            ViewStyle::exactText(10.5),
            ViewStyle::exactText(10, QFont::Medium),
            ViewStyle::exactText(11.5, QFont::Medium),
            ViewStyle::exactMonospaced(10, QFont::Medium),
        };
    }();
    return rowFonts;
}

qreal RowLayout::detailsWidth(qreal listWidth)
{
    const qreal card = listWidth - 2 * listSidePadding;
    const qreal content = card - 2 * paddingX;
    // At a list width of 400 the content is 348 and the fixed parts take 38 + 12 + 30 + 128 = 208,
    // which leaves 140. From 260 downwards the result is 0.
    return std::max(0.0, content - tileSide - spacing - (spacing + minimumSpace + spacing) -
                             trailingWidth);
}

RowLayout::Title RowLayout::title(qreal width, const QString &name, const QString &tag, bool pinned)
{
    const Fonts &f = fonts();
    Title line;
    qreal x = 0;
    if (pinned) {
        line.pinWidth = Icons::size(QStringLiteral("pin.fill"), pinSize).width();
        x = line.pinWidth + titleSpacing;
    }
    const qreal available = std::max(0.0, width - x);
    const qreal nameWidth = f.name.advance(name);

    if (nameWidth > available) {
        // A cut name has used up the line, so the tag is not even tried.
        const QString cut = f.name.elided(name, Qt::ElideRight, available);
        line.name = {cut, x, f.name.advance(cut), false};
        return line;
    }
    line.name = {name, x, nameWidth, true};

    const qreal tagLeft = x + nameWidth + titleSpacing;
    const qreal tagRoom = width - tagLeft;
    const qreal tagWidth = f.tag.advance(tag);
    if (tag.isEmpty() || tagRoom <= 0)
        return line;
    if (tagWidth <= tagRoom) {
        line.tag = {tag, tagLeft, tagWidth, true};
        return line;
    }
    // A cut tag still names the framework with three letters; with fewer it is noise.
    const QString cut = f.tag.elided(tag, Qt::ElideRight, tagRoom);
    // "Nex…" keeps three letters and shows, "Ne…" does not. The minimum lets a two-letter tag ask
    // for two, which a cut one cannot keep.
    if (keptCharacters(tag, cut) >= std::min<qsizetype>(3, tag.size()))
        line.tag = {cut, tagLeft, f.tag.advance(cut), false};
    return line;
}

RowLayout::Address RowLayout::address(qreal width, qint64 port, qint64 pid, qsizetype workers,
                                      const QString &container, bool network)
{
    const Fonts &f = fonts();
    Address line;
    const QString address = QStringLiteral("localhost:") + QString::number(port);
    const qreal addressWidth = f.address.advance(address);
    if (addressWidth > width) {
        // Cut on the left because the port stands at the end.
        const QString cut = f.address.elided(address, Qt::ElideLeft, std::max(0.0, width));
        line.address = {cut, 0, f.address.advance(cut), false};
        return line;
    }
    line.address = {address, 0, addressWidth, true};
    qreal end = addressWidth;
    if (network) {
        const qreal markWidth = Icons::size(QStringLiteral("network"), networkMarkSize).width();
        // A mark that does not fit leaves `end` alone, so the process id gets that room.
        if (end + addressSpacing + markWidth <= width) {
            line.network = {QString(), end + addressSpacing, markWidth, true};
            end += addressSpacing + markWidth;
        }
    }

    const QString dot = QStringLiteral("\u00B7");
    // Worked out ahead but stored only together with the process id, so the dot never ends a line
    // alone.
    const qreal dotLeft = end + addressSpacing;
    const qreal dotWidth = f.dot.advance(dot);
    const qreal pidLeft = dotLeft + dotWidth + addressSpacing;
    const qreal pidRoom = width - pidLeft;
    if (pidRoom <= 0)
        return line;
    const QString prefix = container.isEmpty() ? QStringLiteral("pid ") : QString();
    QString text = container.isEmpty() ? prefix + QString::number(pid) : container;
    if (workers > 0)
        text += QStringLiteral(" +") + QString::number(workers);
    const qreal pidWidth = f.pid.advance(text);
    if (pidWidth <= pidRoom) {
        line.dot = {dot, dotLeft, dotWidth, true};
        line.pid = {text, pidLeft, pidWidth, true};
        return line;
    }
    const QString cut = f.pid.elided(text, Qt::ElideRight, pidRoom);
    // The prefix "pid " has 4 characters: "pid 1…" keeps 5 and shows, "pid …" keeps 4 and is
    // dropped. A container has no prefix, so one character is enough.
    if (keptCharacters(text, cut) > prefix.size()) {
        line.dot = {dot, dotLeft, dotWidth, true};
        line.pid = {cut, pidLeft, f.pid.advance(cut), false};
    }
    return line;
}
