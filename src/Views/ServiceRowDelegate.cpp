#include "Views/ServiceRowDelegate.h"

#include "Views/ViewStyle.h"

#include "Views/Icons.h"
#include "Views/ServiceListModel.h"
#include "Views/Theme.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace {

constexpr qreal cardRadius = 10;
constexpr qreal paddingX = 12;
constexpr qreal paddingY = 10;
constexpr qreal spacing = 12;
constexpr qreal minimumSpace = 6;
constexpr qreal tileSide = 38;
constexpr qreal buttonSide = 26;
constexpr qreal buttonSpacing = 4;

// Shared with the bars and the search field.
using ViewStyle::fillRoundedRect;
using ViewStyle::mix;
using ViewStyle::monospacedFont;
using ViewStyle::systemFont;
using ViewStyle::tabularDigits;
using ViewStyle::withOpacity;

QColor buttonFill()
{
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.04f);
}

// A one-point line just inside the shape, so it stays crisp on whole pixels.
void strokeRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color)
{
    painter->setPen(QPen(color, 1.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

struct Status
{
    QColor color;
    QString label;
};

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

ServiceRowDelegate::ServiceRowDelegate(QObject *parent)
    : QAbstractItemDelegate(parent), m_name(line(systemFont(13.5, QFont::DemiBold))),
      m_tag(line([] {
          QFont font = systemFont(8.5, QFont::DemiBold);
          font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
          return font;
      }())),
      m_address(line(monospacedFont(11.5, QFont::Medium))),
      m_body(line(systemFont(13, QFont::Normal))), m_pid(line(systemFont(11, QFont::Normal))),
      m_folder(line(systemFont(10.5, QFont::Normal))),
      m_metric(line(tabularDigits(systemFont(10, QFont::Medium)))),
      m_statusLabel(line(systemFont(11.5, QFont::Medium))),
      m_latency(line(monospacedFont(10, QFont::Medium)))
{}

ServiceRowDelegate::Line ServiceRowDelegate::line(const QFont &font)
{
    return Line{font, QFontMetricsF(font)};
}

void ServiceRowDelegate::setStateProvider(StateProvider provider)
{
    m_state = std::move(provider);
}

qreal ServiceRowDelegate::detailsHeight(const Service &service) const
{
    qreal height =
        m_name.metrics.height() + 2 +
        std::max({m_address.metrics.height(), m_body.metrics.height(), m_pid.metrics.height()});
    if (service.folderPath)
        height += 2 + m_folder.metrics.height();
    if (service.stats)
        height += 2 + 1 + m_metric.metrics.height();
    return height;
}

// Tall enough for either face, and for the status with its latency line whatever the health,
// so a probe result never changes the row's height.
qreal ServiceRowDelegate::trailingHeight() const
{
    const qreal status =
        std::max(6.0, m_statusLabel.metrics.height()) + 3 + m_latency.metrics.height();
    return std::max(buttonSide, status);
}

qreal ServiceRowDelegate::cardHeight(const Service &service) const
{
    return std::ceil(std::max({tileSide, detailsHeight(service), trailingHeight()}) + 2 * paddingY);
}

QRectF ServiceRowDelegate::cardRect(const QRect &itemRect, const Service &service) const
{
    return QRectF(itemRect.left() + listSidePadding, itemRect.top(),
                  std::max(0, itemRect.width() - 2 * listSidePadding), cardHeight(service));
}

QRectF ServiceRowDelegate::controlRect(const QRect &itemRect, const Service &service,
                                       Control control) const
{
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

ServiceRowDelegate::Control ServiceRowDelegate::controlAt(const QRect &itemRect,
                                                          const Service &service,
                                                          const QPointF &pos) const
{
    const QRectF card = cardRect(itemRect, service);
    QPainterPath outline;
    outline.addRoundedRect(card, cardRadius, cardRadius);
    if (!outline.contains(pos))
        return Control::none;
    for (Control control : {Control::open, Control::copy, Control::stop, Control::more}) {
        if (controlRect(itemRect, service, control).contains(pos))
            return control;
    }
    return Control::body;
}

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
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    const bool last = index.row() == index.model()->rowCount(index.parent()) - 1;
    const int below = last ? listBottomPadding : rowSpacing;
    return QSize(1, static_cast<int>(cardHeight(service)) + below);
}

void ServiceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    const bool pinned = index.data(ServiceListModel::PinnedRole).toBool();
    const RowState state = m_state ? m_state(service.id()) : RowState{};
    paintRow(painter, option.rect, service, pinned, state);
}

void ServiceRowDelegate::paintRow(QPainter *painter, const QRect &itemRect, const Service &service,
                                  bool isPinned, const RowState &state) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    const qreal hover = std::clamp(state.hover, 0.0, 1.0);
    const QRectF card = cardRect(itemRect, service);
    fillRoundedRect(painter, card, cardRadius, mix(Theme::card(), Theme::cardHover(), hover));
    strokeRoundedRect(painter, card, cardRadius,
                      mix(Theme::border(), Theme::borderStrong(), hover));

    const QRectF content = card.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    const QRectF tile(content.left(), content.center().y() - tileSide / 2, tileSide, tileSide);
    paintTile(painter, tile, service.framework);

    const QRectF trailing(content.right() - trailingWidth, content.top(), trailingWidth,
                          content.height());
    const qreal detailsLeft = tile.right() + spacing;
    const qreal detailsRight = trailing.left() - spacing - minimumSpace - spacing;
    const qreal height = detailsHeight(service);
    paintDetails(painter,
                 QRectF(detailsLeft, content.center().y() - height / 2,
                        std::max(0.0, detailsRight - detailsLeft), height),
                 service, isPinned);

    // Both faces are always laid out; only their opacities follow the hover.
    if (hover < 1.0) {
        painter->setOpacity(1.0 - hover);
        paintStatus(painter, trailing, service.health);
    }
    if (hover > 0.0) {
        painter->setOpacity(hover);
        paintActions(painter, itemRect, service, state);
    }
    painter->restore();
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
qreal drawCentred(QPainter *painter, const QFont &font, const QFontMetricsF &metrics, qreal x,
                  qreal lineTop, qreal lineHeight, const QString &text, const QColor &color)
{
    const qreal baseline = lineTop + (lineHeight - metrics.height()) / 2 + metrics.ascent();
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QPointF(x, baseline), text);
    return metrics.horizontalAdvance(text);
}

qreal drawIcon(QPainter *painter, const QString &symbol, qreal x, qreal lineTop, qreal lineHeight,
               qreal size, const QColor &color)
{
    const qreal width = Icons::size(symbol, size).width();
    Icons::paint(painter, symbol, QPointF(x + width / 2, lineTop + lineHeight / 2), size, color);
    return width;
}

} // namespace

void ServiceRowDelegate::paintDetails(QPainter *painter, const QRectF &details,
                                      const Service &service, bool isPinned) const
{
    const qreal right = details.right();
    qreal y = details.top();

    // Title: the name gives way to the tag only down to half the width.
    {
        const qreal h = m_name.metrics.height();
        qreal x = details.left();
        if (isPinned)
            x += drawIcon(painter, QStringLiteral("pin.fill"), x, y, h, 8.5, Theme::accent()) + 6;
        const QString tag = Frameworks::rawValue(service.framework).toUpper();
        const qreal available = std::max(0.0, right - x);
        const qreal tagWidth = m_tag.metrics.horizontalAdvance(tag);
        const qreal nameWidth = std::max(available - 6 - tagWidth, available / 2);
        const QString name =
            m_name.metrics.elidedText(service.displayName, Qt::ElideRight, nameWidth);
        x += drawCentred(painter, m_name.font, m_name.metrics, x, y, h, name, Theme::textStrong()) +
             6;
        if (right - x > 0)
            drawCentred(painter, m_tag.font, m_tag.metrics, x, y, h,
                        m_tag.metrics.elidedText(tag, Qt::ElideRight, right - x),
                        Theme::textFaint());
        y += h + 2;
    }

    // Address.
    {
        const qreal h =
            std::max({m_address.metrics.height(), m_body.metrics.height(), m_pid.metrics.height()});
        qreal x = details.left();
        const QString address = QStringLiteral("localhost:") + QString::number(service.port);
        x += drawCentred(painter, m_address.font, m_address.metrics, x, y, h,
                         m_address.metrics.elidedText(address, Qt::ElideRight, right - x),
                         Theme::textMuted()) +
             5;
        // The line is cut at its end: the process id goes first, and the dot with it once
        // nothing of the id would show.
        const QString dot = QStringLiteral("\u00B7");
        const qreal pidLeft = x + m_body.metrics.horizontalAdvance(dot) + 5;
        const QString pid = m_pid.metrics.elidedText(
            QStringLiteral("pid ") + QString::number(service.pid), Qt::ElideRight, right - pidLeft);
        if (!pid.isEmpty()) {
            drawCentred(painter, m_body.font, m_body.metrics, x, y, h, dot, Theme::textFaint());
            drawCentred(painter, m_pid.font, m_pid.metrics, pidLeft, y, h, pid, Theme::textFaint());
        }
        y += h + 2;
    }

    // Folder, its middle cut so both ends stay readable.
    if (const std::optional<QString> folder = service.prettyFolder()) {
        const qreal h = m_folder.metrics.height();
        qreal x = details.left();
        x += drawIcon(painter, QStringLiteral("folder"), x, y, h, 9, Theme::textFaint()) + 4;
        drawCentred(painter, m_folder.font, m_folder.metrics, x, y, h,
                    m_folder.metrics.elidedText(*folder, Qt::ElideMiddle, std::max(0.0, right - x)),
                    Theme::textFaint());
        y += h + 2;
    }

    // Metrics, at their natural width.
    if (service.stats) {
        y += 1;
        const qreal h = m_metric.metrics.height();
        const std::pair<QString, QString> metrics[] = {
            {QStringLiteral("clock"), service.stats->uptimeText()},
            {QStringLiteral("cpu"), QString::asprintf("%.0f%%", service.stats->cpuPercent)},
            {QStringLiteral("memorychip"), service.stats->memoryText()},
        };
        qreal x = details.left();
        for (const auto &[symbol, text] : metrics) {
            x += drawIcon(painter, symbol, x, y, h, 8.5, Theme::textFaint()) + 3;
            x += drawCentred(painter, m_metric.font, m_metric.metrics, x, y, h, text,
                             Theme::textFaint()) +
                 9;
        }
    }
}

void ServiceRowDelegate::paintStatus(QPainter *painter, const QRectF &trailing,
                                     const Health &health) const
{
    const Status shown = status(health);
    const qreal first = std::max(6.0, m_statusLabel.metrics.height());
    const qreal height = health.isHealthy() ? first + 3 + m_latency.metrics.height() : first;
    const qreal top = trailing.center().y() - height / 2;

    const qreal labelWidth = m_statusLabel.metrics.horizontalAdvance(shown.label);
    const qreal labelLeft = trailing.right() - labelWidth;
    drawCentred(painter, m_statusLabel.font, m_statusLabel.metrics, labelLeft, top, first,
                shown.label, withOpacity(shown.color, 0.9));
    painter->setPen(Qt::NoPen);
    painter->setBrush(shown.color);
    painter->drawEllipse(QRectF(labelLeft - 6 - 6, top + first / 2 - 3, 6, 6));

    if (health.isHealthy()) {
        const QString latency = QString::number(health.ms()) + QStringLiteral(" ms");
        const qreal width = m_latency.metrics.horizontalAdvance(latency);
        drawCentred(painter, m_latency.font, m_latency.metrics, trailing.right() - width,
                    top + first + 3, m_latency.metrics.height(), latency, Theme::textFaint());
    }
}

void ServiceRowDelegate::paintActions(QPainter *painter, const QRect &itemRect,
                                      const Service &service, const RowState &state) const
{
    struct Button
    {
        Control control;
        QString symbol;
        std::optional<QColor> tint;
    };
    const Button buttons[] = {
        {Control::open, QStringLiteral("arrow.up.right"), std::nullopt},
        state.copied ? Button{Control::copy, QStringLiteral("checkmark"), Theme::online()}
                     : Button{Control::copy, QStringLiteral("doc.on.doc"), std::nullopt},
        {Control::stop, QStringLiteral("stop.fill"), Theme::offline()},
    };
    for (const Button &button : buttons) {
        const QRectF rect = controlRect(itemRect, service, button.control);
        const bool hovered = state.hoveredButton == button.control;
        fillRoundedRect(painter, rect, 7, hovered ? Theme::cardHover() : buttonFill());
        const QColor color =
            button.tint.value_or(hovered ? Theme::textStrong() : Theme::textMuted());
        Icons::paint(painter, button.symbol, rect, 11.5, color);
    }
    // The menu button has no hover face of its own.
    const QRectF more = controlRect(itemRect, service, Control::more);
    fillRoundedRect(painter, more, 7, buttonFill());
    Icons::paint(painter, QStringLiteral("ellipsis"), more, 12, Theme::textMuted());
}

bool ServiceRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QAbstractItemDelegate::helpEvent(event, view, option, index);
    const Service service = index.data(ServiceListModel::ServiceRole).value<Service>();
    const Control control = controlAt(option.rect, service, event->pos());
    const QString tip = toolTip(control);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(),
                       controlRect(option.rect, service, control).toAlignedRect());
    return true;
}
