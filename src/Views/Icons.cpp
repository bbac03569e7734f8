#include "Views/Icons.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <optional>

namespace {

using Icons::Glyph;

// Symbol name → Material glyph. Where Material has no exact counterpart the nearest
// picture stands in (a rabbit for the hare, a chip for the memory module).
constexpr Glyph glyphs[] = {
    // Frameworks.
    {"server.rack", "dns", 0xe875},
    {"bolt.fill", "bolt", 0xea0b},
    {"atom", "science", 0xea4b},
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
    {"memorychip", "sd_storage", 0xe1c2},
    // Empty states, search field, header and footer.
    {"wifi.slash", "wifi_off", 0xe648},
    {"magnifyingglass", "search", 0xe8b6},
    {"xmark.circle.fill", "cancel", 0xe5c9},
    {"macwindow", "web_asset", 0xe069},
    {"slider.horizontal.3", "tune", 0xe429},
    {"arrow.clockwise", "refresh", 0xe5d5},
    {"power", "power_settings_new", 0xe8ac},
};

const QHash<QString, char16_t> &codePoints()
{
    static const QHash<QString, char16_t> bySymbol = [] {
        QHash<QString, char16_t> hash;
        for (const Glyph &glyph : glyphs)
            hash.insert(QString::fromLatin1(glyph.symbol), glyph.codePoint);
        return hash;
    }();
    return bySymbol;
}

std::optional<char16_t> codePointOf(QStringView symbol)
{
    const auto found = codePoints().constFind(symbol.toString());
    if (found == codePoints().cend())
        return std::nullopt;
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
    return codePoints().contains(symbol.toString());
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
    const std::optional<char16_t> codePoint = codePointOf(symbol);
    return codePoint ? sized(pointSize).inkOf(*codePoint).size() : QSizeF();
}

void paint(QPainter *painter, QStringView symbol, const QPointF &center, qreal pointSize,
           const QColor &color)
{
    const std::optional<char16_t> codePoint = codePointOf(symbol);
    if (!codePoint)
        return;
    Sized &glyphs = sized(pointSize);
    painter->save();
    painter->setFont(glyphs.font);
    painter->setPen(color);
    painter->drawText(center - glyphs.inkOf(*codePoint).center(), QString(QChar(*codePoint)));
    painter->restore();
}

void paint(QPainter *painter, QStringView symbol, const QRectF &rect, qreal pointSize,
           const QColor &color)
{
    paint(painter, symbol, rect.center(), pointSize, color);
}

} // namespace Icons
