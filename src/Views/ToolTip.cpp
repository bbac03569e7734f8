/*
 * Shows one shared tooltip window for the application and fades it in and out. Requests arrive
 * through showText(), either from a caller or from the Interceptor that install() puts on the
 * application, and present() then stores the text, owner and area, places the window and starts
 * the fade. While a text is set, the window itself filters the application's events to notice when
 * to go. dismiss() clears the text first and hides only once the fade ends, so an empty m_text
 * means hidden or on the way out.
 */
#include "Views/ToolTip.h"

#include "Views/RowFades.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

namespace {

constexpr int maximumTextWidth = 320;
// Below the pointer, clear of its arrow.
constexpr int belowPointer = 18;

QFont tipFont()
{
    return ViewStyle::systemFont(11);
}

// The card fill over the canvas: opaque, so the tooltip reads the same over anything.
QColor fill()
{
    const QColor card = Theme::card();
    const QColor canvas = Theme::canvas();
    // Source-over blending by hand: at an opacity of 0.03, white over a canvas channel of 10 gives
    // about 17.
    const float a = card.alphaF();
    return QColor::fromRgbF(card.redF() * a + canvas.redF() * (1 - a),
                            card.greenF() * a + canvas.greenF() * (1 - a),
                            card.blueF() * a + canvas.blueF() * (1 - a));
}

// Hands every tooltip event of the application to the shared tooltip.
class Interceptor : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // Item views ask their delegates, which show ours themselves.
        if (widget->toolTip().isEmpty())
            return false;
        // The tip's area is left out, so it covers the whole widget. Returning true keeps the
        // event from the widget, which would otherwise show the platform's tooltip as well.
        const auto *help = static_cast<QHelpEvent *>(event);
        ToolTip::showText(help->globalPos(), widget->toolTip(), widget);
        return true;
    }
};

} // namespace

ToolTip::ToolTip() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("toolTip"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(tipFont());
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(static_cast<int>(RowFades::hoverFadeDuration.count()));
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setWindowOpacity(value.toReal()); });
    // Runs at the end of both fades. Only dismiss() leaves the text empty, so a finished fade-in
    // keeps the window up.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_text.isEmpty())
            hide();
    });
}

ToolTip *ToolTip::shared()
{
    // Built on first use, which has to come after the QApplication exists, since a widget needs
    // one.
    static ToolTip *tip = [] {
        auto *created = new ToolTip;
        // Gone with the application's windows.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, created, &QObject::deleteLater);
        return created;
    }();
    return tip;
}

void ToolTip::install()
{
    static bool installed = false;
    // A call before the application exists leaves the flag unset, so a later one can still install
    // the filter.
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new Interceptor(qApp));
}

void ToolTip::showText(const QPoint &globalPos, const QString &text, QWidget *owner,
                       const QRect &area)
{
    if (text.isEmpty()) {
        hideText();
        return;
    }
    shared()->present(globalPos, text, owner, area);
}

void ToolTip::hideText()
{
    shared()->dismiss();
}

QString ToolTip::text()
{
    return shared()->m_text;
}

QSize ToolTip::sizeHint() const
{
    // Wraps at the same width, font and flags as paintEvent() draws with; the 1000 is only room to
    // measure in. A text measuring 200 by 14 gives a window of 212 by 22.
    const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, maximumTextWidth, 1000),
                                                         Qt::TextWordWrap, m_text);
    return QSize(text.width() + 2 * paddingX, text.height() + 2 * paddingY);
}

void ToolTip::present(const QPoint &globalPos, const QString &text, QWidget *owner,
                      const QRect &area)
{
    const bool same = isVisible() && text == m_text && owner == m_owner && area == m_area;
    m_text = text;
    m_owner = owner;
    // In the owner's own coordinates, as eventFilter() compares it with positions local to the
    // owner. Installing the filter again below only moves it to the front, so repeated calls do
    // not stack.
    m_area = area.isEmpty() && owner ? owner->rect() : area;
    // Watches the pointer and the keys everywhere, for as long as it shows.
    qApp->installEventFilter(this);
    // Already up or fading in with the same content, so neither its place nor its fade is
    // disturbed.
    if (same && m_fade->endValue().toReal() == 1.0)
        return;

    const QSize size = sizeHint();
    resize(size);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), radius, radius);
    // Without a compositor the corners outside the outline would show black.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    QPoint at(globalPos.x() - size.width() / 2, globalPos.y() + belowPointer);
    if (const QScreen *screen = QGuiApplication::screenAt(globalPos)) {
        const QRect room = screen->availableGeometry();
        // Flips above the pointer when the bottom would be crossed: on a screen ending at 1079, a
        // tip 24 high for a pointer at 1070 would reach 1112, so it goes to 1040.
        if (at.y() + size.height() > room.bottom())
            at.setY(globalPos.y() - size.height() - 6);
        // Keeps 4 pixels free at either side. The inner maximum stops the upper bound falling
        // below the lower one, which std::clamp does not allow, and a tip wider than the screen
        // then starts at the left.
        at.setX(std::clamp(at.x(), room.left() + 4,
                           std::max(room.left() + 4, room.right() - 4 - size.width())));
    }
    move(at);
    update();
    if (!isVisible()) {
        setWindowOpacity(0.0);
        show();
    }
    fadeTo(1.0);
}

void ToolTip::dismiss()
{
    qApp->removeEventFilter(this);
    m_owner = nullptr;
    m_text.clear();
    if (isVisible())
        fadeTo(0.0);
}

// Starts from the opacity of the moment, so a fade reversed halfway turns back without a jump.
void ToolTip::fadeTo(qreal opacity)
{
    m_fade->stop();
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

bool ToolTip::eventFilter(QObject *watched, QEvent *event)
{
    // Presses, keys and the wheel dismiss it whichever object they go to, while leaving, hiding
    // and moving count only for the owner. The result is false throughout, so the events still
    // reach their targets.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        dismiss();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        if (watched == m_owner)
            dismiss();
        break;
    case QEvent::MouseMove:
        if (watched == m_owner &&
            !m_area.contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            dismiss();
        break;
    default:
        break;
    }
    return false;
}

void ToolTip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(rect());
    ViewStyle::fillRoundedRect(&painter, box, radius, fill());
    ViewStyle::strokeRoundedRect(&painter, box, radius, Theme::border());
    painter.setFont(font());
    painter.setPen(Theme::text());
    painter.drawText(rect().adjusted(paddingX, paddingY, -paddingX, -paddingY),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_text);
}
