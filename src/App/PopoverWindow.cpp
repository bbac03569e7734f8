#include "App/PopoverWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr int gap = 4; // between the icon and the panel

} // namespace

PopoverWindow::PopoverWindow(QWidget *content)
    : m_wayland(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
{
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Quillmar"));
    // A parentless popup can neither grab nor place itself on Wayland: there a frameless
    // dialog stands in, and losing the focus closes it instead of the outside click.
    setWindowFlags(m_wayland ? (Qt::Dialog | Qt::FramelessWindowHint)
                             : (Qt::Popup | Qt::FramelessWindowHint));
    if (m_wayland) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive && isVisible())
                        close();
                });
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel follows the root view's size both ways as the list grows and shrinks.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

QPoint PopoverWindow::placement(const QSize &size, const QRect &anchor, const QPoint &pointer,
                                const QRect &available)
{
    QPoint at;
    if (anchor.isValid() && !anchor.isEmpty()) {
        const int x = anchor.center().x() - size.width() / 2;
        const bool low = anchor.center().y() > available.center().y();
        const int y = low ? anchor.top() - gap - size.height() : anchor.bottom() + 1 + gap;
        at = QPoint(x, y);
    } else {
        at = QPoint(pointer.x() - size.width() / 2, pointer.y() + gap);
        if (at.y() + size.height() > available.bottom())
            at.setY(pointer.y() - gap - size.height());
    }
    // Clamp: left/top win when the panel is larger than the area.
    at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - size.width())));
    at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - size.height())));
    return at;
}

void PopoverWindow::popUp(const QRect &anchor)
{
    adjustSize();
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    move(available.isValid() ? placement(sizeHint(), anchor, pointer, available) : pointer);
    show();
    raise();
    activateWindow();
}

void PopoverWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Q_EMIT shown();
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_sinceClosed.start();
}

bool PopoverWindow::justClosed() const
{
    return m_sinceClosed.isValid() && m_sinceClosed.elapsed() < 300;
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
