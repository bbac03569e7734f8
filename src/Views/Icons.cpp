#include "Views/Icons.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <optional>

namespace {

using Icons::Glyph;

// The font's own stroke on its 24-unit grid.
constexpr qreal stroke = 2.0;

QPainterPath strokeOf(const QPainterPath &lines)
{
    QPainterPathStroker stroker;
    stroker.setWidth(stroke);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(lines);
}

// React's atom: three orbits about a nucleus, within the font's 20-unit live area.
QPainterPath atom()
{
    const QPointF centre(12, 12);
    QPainterPath result;
    for (qreal angle : {0.0, 60.0, 120.0}) {
        QPainterPath orbit;
        orbit.addEllipse(centre, 9.5, 3.6);
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(angle);
        turn.translate(-centre.x(), -centre.y());
        result = result.united(turn.map(strokeOf(orbit)));
    }
    QPainterPath nucleus;
    nucleus.addEllipse(centre, 2.2, 2.2);
    result = result.united(nucleus);
    result.setFillRule(Qt::WindingFill);
    return result;
}

// A memory module: a wide board with its chips and, along the bottom, the contacts with the
// key notch; the font's only chip glyph is the processor's, square with pins all round.
QPainterPath memoryModule()
{
    QPainterPath board;
    board.addRoundedRect(QRectF(2, 5, 20, 11), 1.5, 1.5);
    for (qreal left : {5.0, 10.5, 16.0})
        board.addRect(QRectF(left, 8, 3, 5)); // the chips, cut out of the board
    board.setFillRule(Qt::OddEvenFill);
    QPainterPath contacts;
    for (qreal left : {3.0, 6.0, 9.0, 14.0, 17.0, 20.0})
        contacts.addRect(QRectF(left, 16, 1.5, 3)); // a gap at 11..14 for the notch
    QPainterPath result = board.united(contacts);
    result.setFillRule(Qt::WindingFill);
    return result;
}

// Symbol name → Material glyph. Where Material has no exact counterpart the nearest
// picture stands in (a rabbit for the hare); where it has none, a drawn one (the atom, the
// memory module).
constexpr Glyph glyphs[] = {
    // Frameworks.
    {"server.rack", "dns", 0xe875},
    {"bolt.fill", "bolt", 0xea0b},
    {"atom", nullptr, 0, atom},
    {"leaf.fill", "eco", 0xea35},
    {"flame.fill", "local_fire_department", 0xef55},
    {"sparkles", "auto_awesome", 0xe65f},
    {"square.stack.3d.up.fill", "layers", 0xe53b},
    {"shield.lefthalf.filled", "security", 0xe32a},
    {"chevron.left.forwardslash.chevron.right", "code", 0xe86f},
    {"tram.fill", "tram", 0xe571},
    {"hare.fill", "cruelty_free", 0xe799},
    {"gearshape.2.fill", "miscellaneous_services", 0xf10c},
    {"curlybraces", "data_object", 0xead3},
    {"cup.and.saucer.fill", "coffee", 0xefef},
    {"square.grid.2x2.fill", "grid_view", 0xe9b0},
    {"shippingbox.fill", "inventory_2", 0xe1a1},
    {"globe", "language", 0xe894},
    // Service rows.
    {"arrow.up.right", "north_east", 0xf1e1},
    {"doc.on.doc", "content_copy", 0xe14d},
    {"checkmark", "check", 0xe5ca},
    {"stop.fill", "stop", 0xe047},
    {"ellipsis", "more_horiz", 0xe5d3},
    {"pin.fill", "push_pin", 0xf10d},
    {"folder", "folder", 0xe2c7},
    {"clock", "schedule", 0xe8b5},
    {"cpu", "memory", 0xe322},
    {"memorychip", nullptr, 0, memoryModule},
    {"network", "lan", 0xeb2f},
    // Empty states, search field, header and footer.
    {"wifi.slash", "wifi_off", 0xe648},
    {"magnifyingglass", "search", 0xe8b6},
    {"xmark.circle.fill", "cancel", 0xe5c9},
    {"macwindow", "web_asset", 0xe069},
    {"slider.horizontal.3", "tune", 0xe429},
    {"arrow.clockwise", "refresh", 0xe5d5},
    {"power", "power_settings_new", 0xe8ac},
};

const QHash<QString, const Glyph *> &bySymbol()
{
    static const QHash<QString, const Glyph *> hash = [] {
        QHash<QString, const Glyph *> all;
        for (const Glyph &glyph : glyphs)
            all.insert(QString::fromLatin1(glyph.symbol), &glyph);
        return all;
    }();
    return hash;
}

const Glyph *glyphOf(QStringView symbol)
{
    return bySymbol().value(symbol.toString(), nullptr);
}

// A drawn icon's outline, built once.
const QPainterPath &outlineOf(const Glyph &glyph)
{
    static QHash<const Glyph *, QPainterPath> outlines;
    auto found = outlines.find(&glyph);
    if (found == outlines.end())
        found = outlines.insert(&glyph, glyph.drawn());
    return *found;
}

// The font and the glyphs' ink bounds at one size, measured once: a row draws a dozen icons
// at a handful of sizes. Views live on the main thread only, so the cache needs no lock.
struct Sized
{
    QFont font;
    QHash<char16_t, QRectF> ink;

    const QRectF &inkOf(char16_t codePoint)
    {
        auto found = ink.find(codePoint);
        if (found == ink.end())
            found = ink.insert(codePoint, QFontMetricsF(font).boundingRect(QChar(codePoint)));
        return *found;
    }
};

// Grid units to pixels for a drawn icon at `pointSize`: the font's em, as font() sizes it,
// is 24 units.
qreal unitsAt(qreal pointSize)
{
    return Icons::font(pointSize).pixelSize() / 24.0;
}

Sized &sized(qreal pointSize)
{
    static QHash<int, Sized> bySize;
    const int key = qRound(pointSize * 100);
    auto found = bySize.find(key);
    if (found == bySize.end())
        found = bySize.insert(key, Sized{Icons::font(pointSize), {}});
    return *found;
}

} // namespace

namespace Icons {

std::span<const Glyph> table()
{
    return glyphs;
}

bool contains(QStringView symbol)
{
    return glyphOf(symbol) != nullptr;
}

QString fontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/quillmar/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QFont font(qreal pointSize)
{
    QFont font(fontFamily());
    font.setPixelSize(qMax(1, qRound(pointSize * 1.2)));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QSizeF size(QStringView symbol, qreal pointSize)
{
    const Glyph *glyph = glyphOf(symbol);
    if (!glyph)
        return {};
    if (glyph->drawn)
        return outlineOf(*glyph).boundingRect().size() * unitsAt(pointSize);
    return sized(pointSize).inkOf(glyph->codePoint).size();
}

void paint(QPainter *painter, QStringView symbol, const QPointF &center, qreal pointSize,
           const QColor &color)
{
    const Glyph *glyph = glyphOf(symbol);
    if (!glyph)
        return;
    painter->save();
    if (glyph->drawn) {
        const QPainterPath &outline = outlineOf(*glyph);
        const qreal units = unitsAt(pointSize);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(center);
        painter->scale(units, units);
        painter->translate(-outline.boundingRect().center());
        painter->fillPath(outline, color);
    } else {
        Sized &glyphs = sized(pointSize);
        painter->setFont(glyphs.font);
        painter->setPen(color);
        painter->drawText(center - glyphs.inkOf(glyph->codePoint).center(),
                          QString(QChar(glyph->codePoint)));
    }
    painter->restore();
}

void paint(QPainter *painter, QStringView symbol, const QRectF &rect, qreal pointSize,
           const QColor &color)
{
    paint(painter, symbol, rect.center(), pointSize, color);
}

} // namespace Icons
