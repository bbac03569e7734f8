/*
 * Draws the rows of the service list and maps points within a row back to its parts, all from one
 * set of rectangles. Sizes start from the text heights: they give the card's height, the card is
 * split into tile, details column and trailing area, and painting, hit testing and tooltips read
 * those same rectangles. A row at rest is composed from cached pixmaps keyed by what they show,
 * while any other row is drawn directly. Hover, selection and fades come from a callback that the
 * view sets, so nothing here remembers a row's state. A line's height or gap is written out in
 * several methods, and a change to one has to be made in the others.
 */
#include "Views/ServiceRowDelegate.h"

#include "Views/ToolTip.h"
#include "Views/ViewStyle.h"

#include "Core/VisibleText.h"
#include "Platform/linux/NetworkAddress.h"
#include "Views/Icons.h"
#include "Views/ServiceListModel.h"
#include "Views/Theme.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <span>

namespace {

// What stands where a process id would: a container's name (its short id without one).
QString containerName(const Service &service)
{
    // A null string means no container. The same value feeds the address layout in both
    // paintDetails() and networkMarkRect(), so the mark is hit where it was drawn. An id shorter
    // than 12 characters is kept whole.
    if (!service.container)
        return QString();
    return service.container->name.isEmpty() ? service.container->id.left(12)
                                             : service.container->name;
}

constexpr qreal cardRadius = 10;
constexpr qreal paddingX = RowLayout::paddingX;
constexpr qreal paddingY = RowLayout::paddingY;
constexpr qreal spacing = RowLayout::spacing;
constexpr qreal minimumSpace = RowLayout::minimumSpace;
constexpr qreal tileSide = RowLayout::tileSide;
constexpr qreal buttonSide = 26;
// Together with the side this sets a pitch of 30 from one button to the next, which controlRect()
// counts in.
constexpr qreal buttonSpacing = 4;

// Shared with the bars and the search field.
using ViewStyle::fillRoundedRect;
using ViewStyle::mix;
using ViewStyle::strokeRoundedRect;
using ViewStyle::withOpacity;

// A card lit by `lit` (hovered or the keyboard's row), and its outline.
QColor cardFill(qreal lit)
{
    return mix(Theme::card(), Theme::cardHover(), lit);
}

QColor cardOutline(qreal hover, bool selected)
{
    // Selection wins over hover: the accent outline stays the same while the pointer comes and
    // goes.
    return selected ? withOpacity(Theme::accent(), 0.7)
                    : mix(Theme::border(), Theme::borderStrong(), hover);
}

QColor buttonFill()
{
    // White at 4% opacity lightens whatever card fill lies beneath, so the button follows the
    // card's own hover colour.
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.04f);
}

struct Status
{
    QColor color;
    QString label;
};

// The unknown state leaves the switch and gets a faint dash. With no default label, the compiler
// can warn when a new state has no case.
Status status(const Health &health)
{
    switch (health.state()) {
    case Health::State::healthy:
        return {Theme::online(), QStringLiteral("Online")};
    case Health::State::checking:
        return {Theme::pending(), QStringLiteral("Checking")};
    case Health::State::unreachable:
        return {Theme::offline(), QStringLiteral("Offline")};
    case Health::State::unknown:
        break;
    }
    return {Theme::textFaint(), QStringLiteral("\u2014")};
}

} // namespace

// The fonts are held by reference, so what RowLayout::fonts() returns has to outlive the delegate.
// The cache limit is in bytes because drawPiece() gives each pixmap's byte count as its cost.
ServiceRowDelegate::ServiceRowDelegate(QObject *parent)
    : QAbstractItemDelegate(parent), m_fonts(RowLayout::fonts()),
      m_pieces(8 * 1024 * 1024) // bytes: a long list's rows at twice the pixel density
{}

void ServiceRowDelegate::setStateProvider(StateProvider provider)
{
    m_state = std::move(provider);
}

// Adds up the lines that paintDetails() walks down: 2 between lines, and 1 more above the
// statistics. If the sums part, the block is no longer centred and its last line can leave the
// card.
qreal ServiceRowDelegate::detailsHeight(const Service &service) const
{
    qreal height = m_fonts.name.height() + 2 +
                   std::max({m_fonts.address.height(), m_fonts.dot.height(), m_fonts.pid.height()});
    if (service.folderPath)
        height += 2 + m_fonts.folder.height();
    if (service.stats)
        height += 2 + 1 + m_fonts.metric.height();
    return height;
}

// Tall enough for either face, and for the status with its latency line whatever the health,
// so a probe result never changes the row's height.
qreal ServiceRowDelegate::trailingHeight() const
{
    // The 6 is the status dot's diameter and the 3 the gap above the latency, as in paintStatus().
    const qreal status = std::max(6.0, m_fonts.statusLabel.height()) + 3 + m_fonts.latency.height();
    return std::max(buttonSide, status);
}

qreal ServiceRowDelegate::cardHeight(const Service &service) const
{
    // The tallest of the three columns decides. Rounding up keeps the card on whole pixels and
    // lets sizeHint() cast to int without loss: a sum of 61.3 becomes 62.
    return std::ceil(std::max({tileSide, detailsHeight(service), trailingHeight()}) + 2 * paddingY);
}

// The height comes from the service and not from the item rectangle, so the gap below the row
// stays outside the card. An item narrower than both side paddings gives a width of 0, never a
// negative one.
QRectF ServiceRowDelegate::cardRect(const QRect &itemRect, const Service &service) const
{
    return QRectF(itemRect.left() + listSidePadding, itemRect.top(),
                  std::max(0, itemRect.width() - 2 * listSidePadding), cardHeight(service));
}

QRectF ServiceRowDelegate::controlRect(const QRect &itemRect, const Service &service,
                                       Control control) const
{
    // Counts places from the right end. For open it is 3, so its right edge lies 3 * (26 + 4) = 90
    // left of the more button's right edge.
    int fromRight = 0;
    switch (control) {
    case Control::more:
        fromRight = 0;
        break;
    case Control::stop:
        fromRight = 1;
        break;
    case Control::copy:
        fromRight = 2;
        break;
    case Control::open:
        fromRight = 3;
        break;
    case Control::none:
    case Control::body:
        return {};
    }
    const QRectF card = cardRect(itemRect, service);
    const qreal right = card.right() - paddingX - fromRight * (buttonSide + buttonSpacing);
    return QRectF(right - buttonSide, card.center().y() - buttonSide / 2, buttonSide, buttonSide);
}

// Takes no row state, so the buttons are found whether or not they are showing at the moment.
ServiceRowDelegate::Control ServiceRowDelegate::controlAt(const QRect &itemRect,
                                                          const Service &service,
                                                          const QPointF &pos) const
{
    const QRectF card = cardRect(itemRect, service);
    // The test uses the rounded outline, so a point in the cut-off corner of the card's rectangle
    // counts as outside.
    QPainterPath outline;
    outline.addRoundedRect(card, cardRadius, cardRadius);
    if (!outline.contains(pos))
        return Control::none;
    // The squares lie 4 apart and never overlap, so the order of the tests does not matter. A
    // point in the gap between two buttons falls through to body.
    for (Control control : {Control::open, Control::copy, Control::stop, Control::more}) {
        if (controlRect(itemRect, service, control).contains(pos))
            return control;
    }
    return Control::body;
}

// An empty result tells helpEvent() to hide the tooltip rather than show one.
QString ServiceRowDelegate::toolTip(Control control)
{
    switch (control) {
    case Control::open:
        return tr("Open");
    case Control::copy:
        return tr("Copy URL");
    case Control::stop:
        return tr("Stop");
    case Control::more:
    case Control::body:
    case Control::none:
        break;
    }
    return {};
}

QSize ServiceRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The height depends on the row's place: the last row has 12 below it and the others 8.
    // Appending a row therefore makes the formerly last one 4 shorter, and its old size hint no
    // longer holds.
    const bool last = index.row() == index.model()->rowCount(index.parent()) - 1;
    const int below = last ? listBottomPadding : rowSpacing;
    // A layout asks every row: our own list's rows are read in place, not copied out.
    if (const auto *list = qobject_cast<const ServiceListModel *>(index.model()))
        return QSize(1, static_cast<int>(cardHeight(list->service(index.row()))) + below);
    // Any other model, such as a proxy, is asked through the role, which copies the service out.
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    // The width of 1 is nominal: cardRect() takes the real width from the item rectangle.
    return QSize(1, static_cast<int>(cardHeight(service)) + below);
}

void ServiceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    const bool pinned = index.data(ServiceListModel::PinnedRole).toBool();
    // Without a provider the row counts as at rest, with no hover, selection or fade.
    const RowState state = m_state ? m_state(service.id()) : RowState{};
    paintRestingRow(painter, option.rect, service, pinned, state);
}

void ServiceRowDelegate::paintRow(QPainter *painter, const QRect &itemRect, const Service &service,
                                  bool isPinned, const RowState &state) const
{
    // The opacity, pen and brush change below; the restore at the end keeps them from leaking into
    // the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // The value is used as an opacity and as a mixing ratio, so an animation that overshoots must
    // not take it past 0 or 1.
    const qreal hover = std::clamp(state.hover, 0.0, 1.0);
    const QRectF card = cardRect(itemRect, service);
    // The keyboard's row: lit as if hovered, outlined like the focused search field.
    const qreal lit = state.selected ? 1.0 : hover;
    fillRoundedRect(painter, card, cardRadius, cardFill(lit));
    strokeRoundedRect(painter, card, cardRadius, cardOutline(hover, state.selected));

    const Parts parts = partsOf(card, service);
    paintTile(painter, parts.tile, service.framework);
    paintDetails(painter, parts.details, service, isPinned, true);
    const QRectF &trailing = parts.trailing;

    // Both faces are always laid out; only their opacities follow the hover, within the
    // row's own while it fades in or out.
    const qreal opacity = painter->opacity();
    // With hover 0.25, status progress 0.4 and a painter opacity of 1, the status has 0.75 to
    // share: the old face gets 0.75 * 0.6 = 0.45, the new one 0.75 * 0.4 = 0.3, and the buttons
    // get 0.25.
    if (hover < 1.0) {
        const qreal status = opacity * (1.0 - hover);
        // Without an old status the change counts as complete, so the branch below, which
        // dereferences statusFrom, is entered only when it is set.
        const qreal change = std::clamp(state.statusFrom ? state.statusProgress : 1.0, 0.0, 1.0);
        if (change < 1.0) {
            painter->setOpacity(status * (1.0 - change));
            paintStatus(painter, trailing, *state.statusFrom);
        }
        painter->setOpacity(status * change);
        paintStatus(painter, trailing, service.health);
    }
    if (hover > 0.0) {
        painter->setOpacity(opacity * hover);
        paintActions(painter, itemRect, service, state);
    }
    painter->restore();
}

// Works for a card at any position: paintRow() passes the card where it lies in the view,
// paintRestingRow() one at the origin.
ServiceRowDelegate::Parts ServiceRowDelegate::partsOf(const QRectF &card,
                                                      const Service &service) const
{
    Parts parts;
    const QRectF content = card.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    // On whole pixels, so its outline is as crisp as the card's.
    parts.tile =
        QRectF(content.left(), std::round(content.center().y() - tileSide / 2), tileSide, tileSide);
    parts.trailing =
        QRectF(content.right() - trailingWidth, content.top(), trailingWidth, content.height());
    // On a narrow card the details column shrinks to width 0, while the tile and the trailing area
    // keep their sizes.
    const qreal detailsLeft = parts.tile.right() + spacing;
    const qreal detailsRight = parts.trailing.left() - spacing - minimumSpace - spacing;
    const qreal height = detailsHeight(service);
    parts.details = QRectF(detailsLeft, content.center().y() - height / 2,
                           std::max(0.0, detailsRight - detailsLeft), height);
    const qreal addressHeight =
        std::max({m_fonts.address.height(), m_fonts.dot.height(), m_fonts.pid.height()});
    // Must equal the height at which paintDetails() draws the statistics. With heights of 18 for
    // the name, 15 for the address and 14 for the folder it is 18 + 2 + 15 + 2 + 16 + 1 = 54 below
    // the top, or 38 without a folder. It is filled in even without statistics, and means nothing
    // then.
    parts.metricsTop = parts.details.top() + m_fonts.name.height() + 2 + addressHeight + 2 +
                       (service.folderPath ? m_fonts.folder.height() + 2 : 0) + 1;
    return parts;
}

// Draws from the cache on a hit; otherwise renders the piece, draws it and stores it. The area and
// the paint callable work in card coordinates, with the card's top left at 0,0. A value that
// paint() uses but the key lacks would go on showing its old look after it changes.
template<typename Paint>
void ServiceRowDelegate::drawPiece(QPainter *painter, const QPoint &cardOrigin, const PieceKey &key,
                                   const QRect &area, Paint &&paint) const
{
    // The cache owns the pixmap and may delete it on a later insert, so the pointer is not kept
    // beyond this draw.
    if (const QPixmap *piece = m_pieces.object(key)) {
        painter->drawPixmap(cardOrigin + area.topLeft(), *piece);
        return;
    }
    // The cast loses nothing because paintRestingRow() lets only whole pixel ratios through. An
    // area of 300 by 60 at ratio 2 gives 600 by 120 pixels.
    auto pixmap = std::make_unique<QPixmap>(area.size() * static_cast<int>(key.dpr));
    pixmap->setDevicePixelRatio(key.dpr);
    // The pixmap is opaque: outside the card's rounded corners it carries the canvas colour, which
    // is why a piece fits nowhere but over the canvas.
    pixmap->fill(Theme::canvas());
    {
        // The inner scope ends this painter before the pixmap is drawn from and handed over; a
        // pixmap must not be copied while a painter is still active on it.
        QPainter offscreen(pixmap.get());
        offscreen.setRenderHint(QPainter::Antialiasing);
        offscreen.setRenderHint(QPainter::TextAntialiasing);
        // Moves the area's corner to the pixmap's origin, so paint() can go on using card
        // coordinates.
        offscreen.translate(-area.topLeft());
        paint(&offscreen);
    }
    // Drawn before the insert, which takes ownership and may delete the pixmap at once.
    painter->drawPixmap(cardOrigin + area.topLeft(), *pixmap);
    // Four bytes a pixel: 600 by 120 pixels cost 288000, so the cache holds about 29 pieces of
    // that size. The first factor is widened before multiplying, which keeps the product out of
    // int range limits.
    const qsizetype bytes = qsizetype(pixmap->width()) * pixmap->height() * 4;
    // A piece larger than the whole cache is dropped at once.
    m_pieces.insert(key, pixmap.release(), bytes);
}

void ServiceRowDelegate::paintRestingRow(QPainter *painter, const QRect &itemRect,
                                         const Service &service, bool isPinned,
                                         const RowState &state) const
{
    // Only where the pieces land on whole device pixels over nothing but the canvas.
    const qreal dpr = painter->device()->devicePixelRatioF();
    const QTransform device = painter->deviceTransform();
    // pressedButton and focusedButton need no test: paintActions() alone reads them, and
    // paintRow() skips it at hover 0.
    const bool resting = state.hover == 0.0 && state.hoveredButton == Control::none &&
                         !state.copied && !state.selected && !state.statusFrom;
    // No rotation, no shear, and no scale but the device's own. A ratio of 1.5 or an offset of
    // 10.5 pixels fails here, since copied pixels would then be resampled and blur.
    const bool aligned = device.type() <= QTransform::TxScale && device.m11() == dpr &&
                         device.m22() == dpr && dpr == std::round(dpr) &&
                         device.dx() == std::round(device.dx()) &&
                         device.dy() == std::round(device.dy());
    // A translucent painter goes the direct way too: the pieces overlap, so their shared pixels
    // would be blended twice.
    if (!resting || !aligned || painter->opacity() != 1.0) {
        paintRow(painter, itemRect, service, isPinned, state);
        return;
    }

    // The card at the origin: its statistics and status come as pieces of their own, so a
    // new latency or a minute more of uptime draws only that piece, once for all rows that
    // show the same.
    const QRect card = cardRect(itemRect, service).toAlignedRect();
    const QRectF local(QPointF(0, 0), card.size());
    const Parts parts = partsOf(local, service);
    // The later pieces lay down the card's fill first, so that their text blends with the same
    // background as the card piece beneath them.
    const auto fillCard = [&](QPainter *p) {
        fillRoundedRect(p, local, cardRadius, cardFill(0.0));
    };
    // Turns a coordinate into a whole number of 1/64 pixels for the key, so that tiny
    // floating-point differences do not split equal pieces: 10.5 becomes 672.
    const auto at = [](qreal value) { return qint64(std::llround(value * 64)); };

    const QString owner = containerName(service);
    // The key notes whether there are statistics although they are not drawn here, because their
    // line shifts the centred details block. It also notes whether there is a folder, since a
    // missing one and an empty one give the same text.
    drawPiece(painter, card.topLeft(),
              PieceKey{Piece::card,
                       card.size(),
                       dpr,
                       {service.displayName, service.folderPath.value_or(QString()), owner},
                       {qint64(service.framework), isPinned, service.port, service.pid,
                        service.workers.size(), service.folderPath.has_value(),
                        service.stats.has_value(), service.reachableFromNetwork()}},
              QRect(QPoint(0, 0), card.size()), [&](QPainter *p) {
                  fillCard(p);
                  strokeRoundedRect(p, local, cardRadius, cardOutline(0.0, false));
                  paintTile(p, parts.tile, service.framework);
                  paintDetails(p, parts.details, service, isPinned, false);
              });

    if (service.stats) {
        // With the details at 60 and the trailing area at 300, the piece runs from 58 to 296, just
        // where the status piece begins. paintMetrics() does not shorten its texts, so the
        // pixmap's edge cuts what is wider.
        const ProcessStats stats = *service.stats;
        // Up to the gap before the status; the line keeps its natural width within that.
        const QRect area = QRectF(parts.details.left() - 2, parts.metricsTop - 2,
                                  parts.trailing.left() - 4 - (parts.details.left() - 2),
                                  m_fonts.metric.height() + 3)
                               .toAlignedRect();
        // Keyed by the texts shown, not the raw values: 11.6 and 12.4 percent both read 12% and
        // share a piece. The dash keeps rows with unknown usage, which show the uptime alone,
        // apart from the others.
        drawPiece(painter, card.topLeft(),
                  PieceKey{Piece::statistics,
                           card.size(),
                           dpr,
                           {stats.uptimeText(), QString::asprintf("%.0f%%", stats.cpuPercent),
                            stats.memoryText(), stats.usageKnown ? QString() : QStringLiteral("-")},
                           {at(parts.details.left()), at(parts.metricsTop)}},
                  area, [&](QPainter *p) {
                      fillCard(p);
                      paintMetrics(p, parts.details.left(), parts.metricsTop, stats);
                  });
    }

    const Health health = service.health;
    // The latency enters the key only when healthy, the one case in which it is drawn; otherwise 0
    // stands in, so rows in the same state share one piece.
    drawPiece(painter, card.topLeft(),
              PieceKey{Piece::status,
                       card.size(),
                       dpr,
                       {},
                       {qint64(health.state()), health.isHealthy() ? health.ms() : 0,
                        at(parts.trailing.left()), at(parts.trailing.top()),
                        at(parts.trailing.height())}},
              parts.trailing.adjusted(-4, 0, 3, 0).toAlignedRect(), [&](QPainter *p) {
                  fillCard(p);
                  paintStatus(p, parts.trailing, health);
              });
}

void ServiceRowDelegate::paintTile(QPainter *painter, const QRectF &tile, Framework framework) const
{
    fillRoundedRect(painter, tile, 9, Theme::card());
    strokeRoundedRect(painter, tile, 9, Theme::border());
    const Rgb accent = Frameworks::accent(framework);
    Icons::paint(painter, Frameworks::symbol(framework), tile, 15,
                 QColor(accent.red, accent.green, accent.blue));
}

namespace {

// Draws one text of a line, vertically centred in the line's box; returns its advance.
qreal drawCentred(QPainter *painter, const ExactFont &font, qreal x, qreal lineTop,
                  qreal lineHeight, const QString &text, const QColor &color)
{
    // Centres the font's box in the line, then goes down by the ascent to the baseline. With the
    // line at 10 and 20 high, a font 14 high with ascent 11 gets 10 + 3 + 11 = 24.
    const qreal baseline = lineTop + (lineHeight - font.height()) / 2 + font.ascent();
    painter->setPen(color);
    font.draw(painter, QPointF(x, baseline), text);
    return font.advance(text);
}

qreal drawIcon(QPainter *painter, const QString &symbol, qreal x, qreal lineTop, qreal lineHeight,
               qreal size, const QColor &color)
{
    // Icons::paint() is given a centre here, while callers think in left edges, hence the half
    // width. The returned width lets them place what follows.
    const qreal width = Icons::size(symbol, size).width();
    Icons::paint(painter, symbol, QPointF(x + width / 2, lineTop + lineHeight / 2), size, color);
    return width;
}

} // namespace

// The y position walks down line by line, in step with detailsHeight(). With withMetrics false the
// statistics line is left to its own cached piece, though its room is still counted in the
// details' height.
void ServiceRowDelegate::paintDetails(QPainter *painter, const QRectF &details,
                                      const Service &service, bool isPinned, bool withMetrics) const
{
    const qreal right = details.right();
    qreal y = details.top();

    // Title: the tag gives way before the name.
    {
        const qreal h = m_fonts.name.height();
        const qreal left = details.left();
        // The layout decides what fits and gives positions relative to the column's left edge. A
        // pin width of 0 or an empty tag text means that part is not drawn.
        const RowLayout::Title title =
            RowLayout::title(details.width(), VisibleText::sanitized(service.displayName),
                             Frameworks::rawValue(service.framework).toUpper(), isPinned);
        if (title.pinWidth > 0)
            drawIcon(painter, QStringLiteral("pin.fill"), left, y, h, RowLayout::pinSize,
                     Theme::accent());
        drawCentred(painter, m_fonts.name, left + title.name.x, y, h, title.name.text,
                    Theme::textStrong());
        if (!title.tag.text.isEmpty())
            drawCentred(painter, m_fonts.tag, left + title.tag.x, y, h, title.tag.text,
                        Theme::textFaint());
        y += h + 2;
    }

    // Address: the port stays whole; the process id is cut only when it cannot show whole.
    {
        // The line is as tall as the tallest of its three fonts, and the smaller ones are centred
        // in it.
        const qreal h =
            std::max({m_fonts.address.height(), m_fonts.dot.height(), m_fonts.pid.height()});
        const qreal left = details.left();
        // networkMarkRect() repeats this call with the same arguments to find the mark; a change
        // here has to be made there too, or the tooltip's area drifts off the icon.
        const RowLayout::Address address =
            RowLayout::address(details.width(), service.port, service.pid, service.workers.size(),
                               containerName(service), service.reachableFromNetwork());
        drawCentred(painter, m_fonts.address, left, y, h, address.address.text, Theme::textMuted());
        if (address.network.whole)
            drawIcon(painter, QStringLiteral("network"), left + address.network.x, y, h,
                     RowLayout::networkMarkSize, Theme::accent());
        // The separating dot goes together with the process id, so no dot is left hanging after
        // the port.
        if (!address.pid.text.isEmpty()) {
            drawCentred(painter, m_fonts.dot, left + address.dot.x, y, h, address.dot.text,
                        Theme::textFaint());
            drawCentred(painter, m_fonts.pid, left + address.pid.x, y, h, address.pid.text,
                        Theme::textFaint());
        }
        y += h + 2;
    }

    // Folder, its middle cut so both ends stay readable.
    if (const std::optional<QString> folder = service.prettyFolder()) {
        const qreal h = m_fonts.folder.height();
        qreal x = details.left();
        // The icon's width and a gap of 4 come off the room for the path, which is clamped at 0
        // when the column is narrower than that.
        x += drawIcon(painter, QStringLiteral("folder"), x, y, h, 9, Theme::textFaint()) + 4;
        drawCentred(painter, m_fonts.folder, x, y, h,
                    m_fonts.folder.elided(VisibleText::sanitized(*folder), Qt::ElideMiddle,
                                          std::max(0.0, right - x)),
                    Theme::textFaint());
        y += h + 2;
    }

    // The 1 on top of the usual gap matches metricsTop in partsOf(), so the line sits at the same
    // height whether drawn here or as a piece.
    if (service.stats && withMetrics)
        paintMetrics(painter, details.left(), y + 1, *service.stats);
}

// The statistics line, at its natural width.
void ServiceRowDelegate::paintMetrics(QPainter *painter, qreal left, qreal top,
                                      const ProcessStats &stats) const
{
    const qreal h = m_fonts.metric.height();
    const std::pair<QString, QString> metrics[] = {
        {QStringLiteral("clock"), stats.uptimeText()},
        {QStringLiteral("cpu"), QString::asprintf("%.0f%%", stats.cpuPercent)},
        {QStringLiteral("memorychip"), stats.memoryText()},
    };
    qreal x = left;
    // A container's engine tells its age only.
    const qsizetype shown = stats.usageKnown ? 3 : 1;
    for (const auto &[symbol, text] : std::span(metrics, size_t(shown))) {
        // Each entry takes its icon, 3, its text and 9 before the next one: an icon 10 wide and a
        // text of 30 move x on by 52.
        x += drawIcon(painter, symbol, x, top, h, 8.5, Theme::textFaint()) + 3;
        x += drawCentred(painter, m_fonts.metric, x, top, h, text, Theme::textFaint()) + 9;
    }
}

void ServiceRowDelegate::paintStatus(QPainter *painter, const QRectF &trailing,
                                     const Health &health) const
{
    const Status shown = status(health);
    const qreal first = std::max(6.0, m_fonts.statusLabel.height());
    // Only a healthy service has the second line, and the block is centred anew for one line or
    // two. With heights of 14 and 12 and a centre at 40, the top is 40 - 29 / 2 = 25.5 when
    // healthy and 40 - 7 = 33 otherwise.
    const qreal height = health.isHealthy() ? first + 3 + m_fonts.latency.height() : first;
    const qreal top = trailing.center().y() - height / 2;

    const qreal labelWidth = m_fonts.statusLabel.advance(shown.label);
    const qreal labelLeft = trailing.right() - labelWidth;
    drawCentred(painter, m_fonts.statusLabel, labelLeft, top, first, shown.label,
                withOpacity(shown.color, 0.9));
    // Comes after the label because drawCentred() sets the pen, which would otherwise outline the
    // dot.
    painter->setPen(Qt::NoPen);
    painter->setBrush(shown.color);
    // The dot is 6 wide with a gap of 6 before the label, so it moves with the label's width while
    // the label's right edge stays put.
    painter->drawEllipse(QRectF(labelLeft - 6 - 6, top + first / 2 - 3, 6, 6));

    if (health.isHealthy()) {
        const QString latency = QString::number(health.ms()) + QStringLiteral(" ms");
        const qreal width = m_fonts.latency.advance(latency);
        drawCentred(painter, m_fonts.latency, trailing.right() - width, top + first + 3,
                    m_fonts.latency.height(), latency, Theme::textFaint());
    }
}

void ServiceRowDelegate::paintActions(QPainter *painter, const QRect &itemRect,
                                      const Service &service, const RowState &state) const
{
    struct Button
    {
        Control control;
        QString symbol;
        // When absent, the icon's colour follows the hover; a tint stays the same in every state.
        std::optional<QColor> tint;
    };
    const Button buttons[] = {
        {Control::open, QStringLiteral("arrow.up.right"), std::nullopt},
        state.copied ? Button{Control::copy, QStringLiteral("checkmark"), Theme::online()}
                     : Button{Control::copy, QStringLiteral("doc.on.doc"), std::nullopt},
        {Control::stop, QStringLiteral("stop.fill"), Theme::offline()},
    };
    // Pressed is tested before hovered, since a button held down under the pointer can be both.
    for (const Button &button : buttons) {
        const QRectF rect = controlRect(itemRect, service, button.control);
        const bool hovered = state.hoveredButton == button.control;
        const bool pressed = state.pressedButton == button.control;
        fillRoundedRect(painter, rect, 7,
                        pressed   ? ViewStyle::pressedFill(Theme::cardHover())
                        : hovered ? Theme::cardHover()
                                  : buttonFill());
        const QColor color =
            button.tint.value_or(hovered ? Theme::textStrong() : Theme::textMuted());
        Icons::paint(painter, button.symbol, rect, 11.5, color);
    }
    // The menu button has no hover face of its own.
    const QRectF more = controlRect(itemRect, service, Control::more);
    fillRoundedRect(painter, more, 7, buttonFill());
    Icons::paint(painter, QStringLiteral("ellipsis"), more, 12, Theme::textMuted());
    // The ring is drawn last so that no button's fill covers it. None and body have no rectangle
    // to outline.
    if (state.focusedButton != Control::none && state.focusedButton != Control::body)
        ViewStyle::strokeFocusRing(painter, controlRect(itemRect, service, state.focusedButton), 7);
}

qreal ServiceRowDelegate::addressTop() const
{
    // The title line and the gap that paintDetails() leaves below it.
    return m_fonts.name.height() + 2;
}

QRectF ServiceRowDelegate::networkMarkRect(const QRect &itemRect, const Service &service) const
{
    if (!service.reachableFromNetwork())
        return {};
    const Parts parts = partsOf(cardRect(itemRect, service), service);
    const RowLayout::Address address =
        RowLayout::address(parts.details.width(), service.port, service.pid, service.workers.size(),
                           containerName(service), true);
    // In a narrow column the layout can drop the mark even though the service is reachable; there
    // is then nothing to point at.
    if (!address.network.whole)
        return {};
    const qreal h =
        std::max({m_fonts.address.height(), m_fonts.dot.height(), m_fonts.pid.height()});
    // The hit area is as wide as the mark but as tall as the whole address line.
    return QRectF(parts.details.left() + address.network.x, parts.details.top() + addressTop(),
                  address.network.width, h);
}

QString ServiceRowDelegate::networkToolTip(const Service &service,
                                           const std::optional<QString> &host)
{
    if (!host)
        return tr("Reachable from the network; this machine has no network address now");
    return tr("Reachable from the network at %1").arg(service.networkUrl(*host).toString());
}

QString ServiceRowDelegate::rowToolTip(const Service &service)
{
    QStringList others;
    for (const PortShare &share : service.sharesPortWith)
        others << tr("pid %1 on %2")
                      .arg(share.id.section(u'-', 0, 0),
                           share.addresses.join(QStringLiteral(", ")));
    if (others.isEmpty())
        return {};
    // The joined list is filled in last, so a percent sign within it is not taken for a
    // placeholder.
    return tr("Port %1 is also held by %2: a browser or a tool reaches one server or the other, "
              "depending on how it resolves localhost")
        .arg(service.port)
        .arg(others.join(QStringLiteral("; ")));
}

bool ServiceRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Other help requests, and points over no row, go to the base class.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QAbstractItemDelegate::helpEvent(event, view, option, index);
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    const Control control = controlAt(option.rect, service, event->pos());
    const QRectF mark = networkMarkRect(option.rect, service);
    // The mark lies within the body, so it has to be tested before the body's own tooltip is
    // chosen.
    if (control == Control::body && mark.contains(event->pos())) {
        ToolTip::showText(event->globalPos(), networkToolTip(service, NetworkAddress::current()),
                          view->viewport(), mark.toAlignedRect());
        return true;
    }
    const QString tip = control == Control::body ? rowToolTip(service) : toolTip(control);
    // No text for the more button, a point outside the card, or a body whose port is not shared.
    // Hiding takes away a tooltip left from the previous spot.
    if (tip.isEmpty()) {
        ToolTip::hideText();
        event->ignore();
        return false;
    }
    // The rectangle is the button's own; for the body it is empty, because controlRect() has none
    // to give.
    ToolTip::showText(event->globalPos(), tip, view->viewport(),
                      controlRect(option.rect, service, control).toAlignedRect());
    return true;
}
