#include "App/PopoverWindow.h"

#include "App/PopoverChrome.h"
#include "Platform/linux/DesktopCompositing.h"
#include "Views/MenuItemAccessible.h"
#include "Views/ServiceListAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {

constexpr int gap = 4;       // between the icon and the panel
constexpr int clearance = 4; // from the screen's edges and the panels along them

// A top-level window of ours, active while shown: the popover never becomes the window
// system's active window, yet it is the one the user works in.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->windowType() == Qt::Popup)
            state.active = widget()->isVisible();
        return state;
    }
};

// The application with its shown popups after its other windows.
class ApplicationAccessible : public QAccessibleApplication
{
public:
    int childCount() const override
    {
        return QAccessibleApplication::childCount() + int(popups().size());
    }

    QAccessibleInterface *child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QWidget *> shown = popups();
        return index - windows < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown[index - windows])
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0 || !child)
            return index;
        const int at = int(popups().indexOf(qobject_cast<QWidget *>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }

private:
    static QList<QWidget *> popups()
    {
        QList<QWidget *> shown;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (qobject_cast<PopoverWindow *>(window) && window->windowType() == Qt::Popup &&
                window->isVisible())
                shown << window;
        }
        return shown;
    }
};

QAccessibleInterface *accessibleFactory(const QString &key, QObject *object)
{
    if (key == QLatin1String("QApplication") && object == QCoreApplication::instance())
        return new ApplicationAccessible;
    if (key == QLatin1String("PopoverWindow") || key == QLatin1String("DesktopWindow"))
        return new WindowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void announceActive(QWidget *window, bool active)
{
    if (window->windowType() != Qt::Popup || !QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.active = true;
    QAccessibleStateChangeEvent event(window, changed);
    QAccessible::updateAccessibility(&event);
    if (!active)
        return;
    // Once the popup has handed the focus in: where it went, also when it is where it was
    // when the popover last closed.
    QTimer::singleShot(0, window, [window] {
        if (!window->isVisible())
            return;
        if (QWidget *focus = window->focusWidget()) {
            QAccessibleEvent focused(focus, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
        }
    });
}

} // namespace

PopoverWindow::PopoverWindow(QWidget *content, std::function<bool()> compositing)
    : m_wayland(QGuiApplication::platformName().startsWith(QLatin1String("wayland"))),
      m_compositing(compositing ? std::move(compositing) : DesktopCompositing::active)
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
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The panel follows the root view's size both ways as the list grows and shrinks.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    m_layout->addWidget(content);
    m_chrome = new PopoverChrome(this);
    // A window that can be see-through, whatever the frame: the window system picks a
    // window's visual when it makes the window, and the frame is chosen at each opening.
    // Without a compositor the square frame leaves no pixel transparent, so none shows black.
    setAttribute(Qt::WA_TranslucentBackground);
}

QRect PopoverWindow::placedGeometry(const PopoverFrame &frame, const QSize &content,
                                    const QRect &anchor, const QPoint &pointer,
                                    const QRect &available)
{
    const QPoint card = placement(content, anchor, pointer, available);
    return QRect(frame.windowPosition(card), frame.windowSize(content));
}

void PopoverWindow::applyFrame(const PopoverFrame &frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    m_layout->setContentsMargins(frame.margins);
    placeChrome();
}

void PopoverWindow::placeChrome()
{
    const QRect card = m_frame.card(size());
    m_chrome->place(m_frame, card);
}

void PopoverWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChrome();
}

void PopoverWindow::paintEvent(QPaintEvent *)
{
    if (!m_frame.rounded)
        return;
    QPainter painter(this);
    m_chrome->paintShadow(&painter, m_frame.card(size()));
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    // The content takes the presses on the card: what comes here fell in the margin. The
    // margin stays the window's own: on X11 the popup's grab brings every press here anyway,
    // and on Wayland a margin left out of the window's input region still counts as the
    // window for the compositor (sway focuses it), so the popover would stay open.
    if (!m_frame.card(size()).contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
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
    // Clamp into the area, clear of its edges: a panel glued to the screen's edge or to the
    // panel reads as part of them. Left/top win when the panel is larger than the area.
    const QRect room = available.adjusted(clearance, clearance, -clearance, -clearance);
    at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - size.width())));
    at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - size.height())));
    return at;
}

void PopoverWindow::popUp(const QRect &anchor)
{
    // A compositor may have started or stopped since the last time.
    applyFrame(PopoverFrame::forDesktop(m_compositing()));
    adjustSize();
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QSize content = sizeHint().shrunkBy(m_frame.margins);
    move(available.isValid()
             ? placedGeometry(m_frame, content, anchor, pointer, available).topLeft()
             : pointer);
    show();
    raise();
    activateWindow();
}

void PopoverWindow::installAccessibility()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(accessibleFactory); });
    // The interfaces of our own lists and menu entries too, before any view exists: Qt keeps
    // the first interface it made for an object, also a plain one made before these.
    ServiceListAccessible::install();
    MenuItemAccessible::install();
}

void PopoverWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    announceActive(this, true);
    Q_EMIT shown();
}

void PopoverWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    announceActive(this, false);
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
