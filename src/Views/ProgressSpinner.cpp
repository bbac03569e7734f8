/*
 * Draws a ring of fading spokes whose bright one moves on in steps, driven by an endless animation
 * that runs only between the show and hide events. The animation sets the current step and asks
 * for a repaint; painting derives each spoke's opacity from that step alone.
 */
#include "Views/ProgressSpinner.h"

#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

constexpr int spokes = 8;
// One turn of 8 steps in 800 ms leaves 100 ms for each step.
constexpr int turnMs = 800;

} // namespace

ProgressSpinner::ProgressSpinner(qreal diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0);
    // Ending at 8 rather than 7 gives step 7 its full share of time; the value 8 itself wraps to
    // step 0 below.
    m_animation->setEndValue(spokes);
    m_animation->setDuration(turnMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const int step = value.toInt() % spokes;
        // Values that wrap to the same step, such as 8 and then 0, cause no repaint.
        if (step == m_step)
            return;
        m_step = step;
        update();
    });
}

ProgressSpinner::~ProgressSpinner()
{
    m_animation->stop();
}

bool ProgressSpinner::isSpinning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QSize ProgressSpinner::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_diameter));
    return QSize(side, side);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = m_diameter / 2;
    const qreal inner = outer * 0.45;
    QPen pen(Theme::textMuted(), std::max(1.0, m_diameter * 0.11));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is brightest; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        // At step 2, spoke 2 has age 0 and full opacity, spoke 1 has age 1 and about 0.89, and
        // spoke 3, the oldest at age 7, has 0.2.
        pen.setColor(ViewStyle::withOpacity(Theme::textMuted(), 1.0 - 0.8 * age / (spokes - 1)));
        painter.setPen(pen);
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, the spokes
        // follow clockwise.
        const qreal angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // The round cap reaches half a pen width past the line's end, so the line stops that much
        // short to stay within the diameter.
        painter.drawLine(centre + direction * inner,
                         centre + direction * (outer - pen.widthF() / 2));
    }
    // Standing in for a button that had the keyboard focus, it shows the focus as the
    // button did.
    if (hasFocus())
        ViewStyle::strokeFocusRing(&painter, QRectF(rect()), 7);
}
