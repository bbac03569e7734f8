#pragma once

#include "Models/Service.h"

#include "Views/RowLayout.h"

#include <QAbstractItemDelegate>
#include <QCache>
#include <QPixmap>
#include <QRectF>

#include <functional>

// Paints one service row: a card with the framework tile, the name, address, folder and
// metrics lines, and at its right end the health status, cross-faded with the action
// buttons while the row is hovered. Also answers where each control lies, so the view can
// hit-test clicks, hover and tooltips without a widget per row.
class ServiceRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    enum class Control
    {
        none, // outside the card, in the gap between rows
        body, // the card outside its buttons
        open,
        copy,
        stop,
        more,
    };

    // What the view knows about a row that the model does not.
    struct RowState
    {
        qreal hover = 0.0; // 0 at rest, 1 hovered; in between while fading
        Control hoveredButton = Control::none;
        Control pressedButton = Control::none; // held down, with the pointer still on it
        bool copied = false;
        bool selected = false;                 // the keyboard's row, while the list has the focus
        Control focusedButton = Control::none; // the keyboard's button in that row
        // While the status cross-fades to a new state: the health it fades from, and how
        // far it has come.
        std::optional<Health> statusFrom = std::nullopt;
        qreal statusProgress = 1.0;
    };
    using StateProvider = std::function<RowState(const QString &id)>;

    // Gap below each row, and padding below the last one and at the sides of the list.
    static constexpr int rowSpacing = 8;
    static constexpr int listBottomPadding = 12;
    static constexpr int listSidePadding = static_cast<int>(RowLayout::listSidePadding);
    static constexpr qreal trailingWidth = RowLayout::trailingWidth;

    explicit ServiceRowDelegate(QObject *parent = nullptr);

    void setStateProvider(StateProvider provider);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Draws the row for `service` in an item rectangle; what paint() does for an index.
    void paintRow(QPainter *painter, const QRect &itemRect, const Service &service, bool isPinned,
                  const RowState &state) const;
    // The same for a row at rest in a still list over the canvas, put together from copies of
    // its pieces as drawn before. Rows in motion, fading or hovered are drawn afresh with
    // paintRow().
    void paintRestingRow(QPainter *painter, const QRect &itemRect, const Service &service,
                         bool isPinned, const RowState &state) const;

    // Height of the card alone, without the gap below it.
    qreal cardHeight(const Service &service) const;
    // The card within an item rectangle: the row's outline and its hit area.
    QRectF cardRect(const QRect &itemRect, const Service &service) const;
    // A button's 26 by 26 square within an item rectangle; empty for none and body.
    QRectF controlRect(const QRect &itemRect, const Service &service, Control control) const;
    Control controlAt(const QRect &itemRect, const Service &service, const QPointF &pos) const;

    // The tooltip of a button; empty for the "more" button, the body and none.
    static QString toolTip(Control control);
    // Where the network mark of a server reachable from the network lies; empty without one.
    QRectF networkMarkRect(const QRect &itemRect, const Service &service) const;
    // The mark's tooltip: the address the server is reached at from other machines, with
    // `host` this machine's network address (absent without a default route).
    static QString networkToolTip(const Service &service, const std::optional<QString> &host);
    // The row's own tooltip: a note when other servers hold the same port; else empty.
    static QString rowToolTip(const Service &service);

private:
    qreal detailsHeight(const Service &service) const;
    qreal trailingHeight() const;

    void paintTile(QPainter *painter, const QRectF &tile, Framework framework) const;
    void paintDetails(QPainter *painter, const QRectF &details, const Service &service,
                      bool isPinned, bool withMetrics) const;
    void paintStatus(QPainter *painter, const QRectF &trailing, const Health &health) const;
    void paintActions(QPainter *painter, const QRect &itemRect, const Service &service,
                      const RowState &state) const;

    // Where a row's parts lie within its card.
    struct Parts
    {
        QRectF tile;
        QRectF details;
        QRectF trailing;
        qreal metricsTop = 0; // of the statistics line, when there is one
    };
    Parts partsOf(const QRectF &card, const Service &service) const;
    // The address line's top within the details column.
    qreal addressTop() const;
    void paintMetrics(QPainter *painter, qreal left, qreal top, const ProcessStats &stats) const;

    // A piece of a card at rest as drawn over the canvas, the card's top left at the origin.
    // The same piece lands on whole pixels of any card of that size, so rows share pieces.
    enum class Piece : quint8
    {
        card, // with its tile, name, address and folder
        statistics,
        status,
    };
    struct PieceKey
    {
        Piece piece = Piece::card;
        QSize card;
        qreal dpr = 1.0;
        QStringList texts;
        QList<qint64> numbers;
        friend bool operator==(const PieceKey &, const PieceKey &) = default;
        friend size_t qHash(const PieceKey &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, int(key.piece), key.card.width(), key.card.height(), key.dpr,
                              key.texts, key.numbers);
        }
    };
    template<typename Paint>
    void drawPiece(QPainter *painter, const QPoint &cardOrigin, const PieceKey &key,
                   const QRect &area, Paint &&paint) const;

    StateProvider m_state;
    const RowLayout::Fonts &m_fonts;
    // Views use it from their own thread only.
    mutable QCache<PieceKey, QPixmap> m_pieces;
};
