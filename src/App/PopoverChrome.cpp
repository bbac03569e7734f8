/*
 * Paints the card's shadow, border and rounded corners. place() takes the frame and the card's
 * rectangle and must run before painting, as both paint paths read the stored frame. The shadow is
 * a small blurred tile, built on first use and kept until the radius or pixel ratio changes, then
 * stretched around the card in slices. The parent window draws it below the content, and
 * paintEvent() draws it again behind the corners it clears, so the two have to line up.
 */
#include "App/PopoverChrome.h"

#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Darkest, right under the card's edge.
constexpr qreal shadowOpacity = 0.45;

// One row or column of `count` alpha values `stride` apart, blurred with a box `2 * half + 1`
// wide; nothing lies beyond the ends.
void boxBlurLine(uchar *data, qsizetype stride, int count, int half, std::vector<int> &copy)
{
    // The line is overwritten as it goes, so the sums read from a copy; the caller's vector is
    // reused from line to line.
    copy.resize(count);
    for (int i = 0; i < count; ++i)
        copy[i] = data[i * stride];
    const int width = 2 * half + 1;
    // A running sum: it starts with the first `half` values, then each step adds the one entering
    // on the right and drops the one leaving on the left.
    int sum = 0;
    for (int i = 0; i < std::min(half, count); ++i)
        sum += copy[i];
    for (int i = 0; i < count; ++i) {
        if (i + half < count)
            sum += copy[i + half];
        if (i - half - 1 >= 0)
            sum -= copy[i - half - 1];
        // Divides by the full width at the ends too, so values fade there; half the width is added
        // to round to nearest.
        data[i * stride] = static_cast<uchar>((sum + width / 2) / width);
    }
}

// Three box blurs one after another come close to a gaussian; `reach` is how far they spread.
void blur(QImage &alpha, int reach)
{
    // Each pass spreads by `half`, so a reach of 16 gives 5 and a total of 15, which stays inside
    // the tile's margin.
    const int half = std::max(1, reach / 3);
    std::vector<int> copy;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < alpha.height(); ++y)
            boxBlurLine(alpha.scanLine(y), 1, alpha.width(), half, copy);
        for (int x = 0; x < alpha.width(); ++x)
            boxBlurLine(alpha.bits() + x, alpha.bytesPerLine(), alpha.height(), half, copy);
    }
}

} // namespace

PopoverChrome::PopoverChrome(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("popoverChrome"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PopoverChrome::place(const PopoverFrame &frame, const QRect &card)
{
    // Compared before m_frame is overwritten: the tile depends on the radius. A changed pixel
    // ratio is caught in shadowTile().
    if (frame.radius != m_frame.radius)
        m_tile = QImage();
    m_frame = frame;
    setGeometry(card);
    // The edge, and the corners where the rounding cuts into the content.
    const QRect all(QPoint(0, 0), card.size());
    QRegion edge = QRegion(all).subtracted(QRegion(all.adjusted(1, 1, -1, -1)));
    const int corner = frame.radius + 1;
    for (const QPoint &at :
         {all.topLeft(), QPoint(all.right() + 1 - corner, 0), QPoint(0, all.bottom() + 1 - corner),
          QPoint(all.right() + 1 - corner, all.bottom() + 1 - corner)})
        edge += QRect(at, QSize(corner, corner));
    setMask(edge);
    raise();
    update();
}

const QImage &PopoverChrome::shadowTile(qreal pixelRatio)
{
    if (!m_tile.isNull() && m_tile.devicePixelRatio() == pixelRatio)
        return m_tile;
    const int reach = static_cast<int>(std::ceil(PopoverFrame::shadowReach * pixelRatio));
    const int radius = static_cast<int>(std::ceil(m_frame.radius * pixelRatio));
    // A card with one row and one column clear of its corners' shadows.
    const int inner = 2 * (radius + reach) + 1;
    const int side = inner + 2 * reach;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The block ends the painter before blur() writes to the same pixels.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(255 * shadowOpacity)));
        painter.drawRoundedRect(QRectF(reach, reach, inner, inner), radius, radius);
    }
    blur(alpha, reach);
    m_tile = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        const uchar *from = alpha.constScanLine(y);
        auto *to = reinterpret_cast<QRgb *>(m_tile.scanLine(y));
        for (int x = 0; x < side; ++x)
            to[x] = qRgba(0, 0, 0, from[x]); // black: premultiplied as it is
    }
    // Also the cache's key: the check at the top compares against it.
    m_tile.setDevicePixelRatio(pixelRatio);
    return m_tile;
}

void PopoverChrome::paintShadow(QPainter *painter, const QRect &card)
{
    if (!m_frame.rounded)
        return;
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QImage &tile = shadowTile(ratio);
    // In the tile's pixels: the corner slices, and the one row and column between them.
    const int reach = static_cast<int>(std::ceil(PopoverFrame::shadowReach * ratio));
    const int slice = (tile.width() - 1) / 2;
    const qreal outset = reach / ratio;
    const QRectF target = QRectF(card)
                              .adjusted(-outset, -outset, outset, outset)
                              .translated(0, PopoverFrame::shadowDrop);
    const qreal sliceSize = slice / ratio;
    // The corner slices would overlap: at ratio 1 and radius 12 a card under 56 wide or high gets
    // no shadow.
    if (target.width() < 2 * sliceSize || target.height() < 2 * sliceSize)
        return;
    const qreal xs[] = {target.left(), target.left() + sliceSize, target.right() - sliceSize,
                        target.right()};
    const qreal ys[] = {target.top(), target.top() + sliceSize, target.bottom() - sliceSize,
                        target.bottom()};
    // With a side of 89 the cuts are 0, 44, 45 and 89; the single middle pixel is stretched to
    // fill the length.
    const int from[] = {0, slice, slice + 1, tile.width()};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1)
                continue; // under the card
            const QRectF to(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1]));
            const QRectF source(QPointF(from[column], from[row]),
                                QPointF(from[column + 1], from[row + 1]));
            painter->drawImage(to, tile, source);
        }
    }
}

void PopoverChrome::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect card = rect();
    if (m_frame.rounded) {
        // The content's corners outside the rounding become clear, with the shadow behind.
        QPainterPath corners;
        // Odd-even leaves just the area between the rectangle and the rounded one, so the erase
        // below spares the rest.
        corners.setFillRule(Qt::OddEvenFill);
        corners.addRect(QRectF(card));
        corners.addRoundedRect(QRectF(card), m_frame.radius, m_frame.radius);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(corners, Qt::black);
        // Paints behind what is there, so the shadow fills the cleared corners without darkening
        // the content.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        paintShadow(&painter, card);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    ViewStyle::strokeRoundedRect(&painter, QRectF(card), m_frame.radius, Theme::border());
}
