/*
 * Runs a frameless window that does its own title-bar work over a content widget filling it.
 * Presses on the content or the drag handles come through an event filter, those reaching the
 * window itself through its own handler, and both end in one routine that asks the window system
 * for a move or a resize. A hidden window is placed before it is shown, from the saved geometry
 * where the platform allows, and closing writes that geometry back. The buttons sit outside the
 * layout and are positioned again on each resize and show.
 */
#include "App/DesktopWindow.h"

#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include "Core/SettingsFile.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

enum class Control
{
    minimise,
    maximise,
    close,
};

// A round window-control button drawn in the theme; its mark is a few strokes.
class WindowButton : public QAbstractButton
{
public:
    WindowButton(Control control, const QString &name, const QString &tip, QWidget *parent)
        : QAbstractButton(parent), m_control(control)
    {
        setObjectName(name);
        setToolTip(tip);
        setAccessibleName(tip);
        // Out of the Tab chain, which runs through the content; the window manager's keys
        // close and minimise a window.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(20, 20);
        setCursor(Qt::ArrowCursor);
        // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent depends
        // on because it asks underMouse for its fill.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hot = underMouse() || isDown();
        if (hot) {
            QColor fill = m_control == Control::close ? Theme::offline() : Theme::cardHover();
            if (isDown())
                fill = m_control == Control::close ? ViewStyle::mix(fill, Theme::canvas(), 0.25)
                                                   : ViewStyle::pressedFill(fill);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        // A 10-point mark of one-point lines on the pixel grid, so the straight strokes cover
        // whole device pixels at 1x and 2x alike.
        const QColor ink = hot ? Theme::textStrong() : Theme::text();
        const QRectF mark(5, 5, 10, 10);
        switch (m_control) {
        case Control::minimise:
            p.fillRect(QRectF(mark.left(), 10, mark.width(), 1), ink);
            break;
        case Control::maximise:
            p.setPen(QPen(ink, 1.0));
            p.setBrush(Qt::NoBrush);
            // A pen one unit wide is centred on its path, so the half-unit inset puts the left
            // stroke at x 5.5, covering 5 to 6. On the bare rectangle it would straddle two pixels
            // and blur.
            p.drawRect(mark.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        case Control::close: {
            QPen pen(ink, 1.2);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            const QRectF cross = mark.adjusted(0.5, 0.5, -0.5, -0.5);
            p.drawLine(cross.topLeft(), cross.bottomRight());
            p.drawLine(cross.topRight(), cross.bottomLeft());
            break;
        }
        }
    }

private:
    Control m_control;
};

} // namespace

DesktopWindow::DesktopWindow(QWidget *content, const QList<QWidget *> &dragHandles)
{
    setObjectName(QStringLiteral("desktopWindow"));
    m_statePath = defaultStatePath();
    setWindowTitle(QStringLiteral("Quillmar"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // As small as the content allows.
    setMinimumSize(content->minimumSize());
    resize(480, 620);
    setMouseTracking(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // eventFilter recognises the content as the layout's first item, so nothing may be added
    // before it. The buttons below stay out of the layout and float over the content.
    layout->addWidget(content);
    content->installEventFilter(this);
    for (QWidget *handle : dragHandles)
        handle->installEventFilter(this);

    auto *minimise = new WindowButton(Control::minimise, QStringLiteral("minimizeButton"),
                                      QStringLiteral("Minimize"), this);
    auto *maximise = new WindowButton(Control::maximise, QStringLiteral("maximizeButton"),
                                      QStringLiteral("Maximize"), this);
    auto *close = new WindowButton(Control::close, QStringLiteral("closeButton"),
                                   QStringLiteral("Close"), this);
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(maximise, &QAbstractButton::clicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    m_buttons = {minimise, maximise, close};
}

QString DesktopWindow::defaultStatePath()
{
    return QFileInfo(SettingsFile::defaultPath()).dir().filePath(QStringLiteral("window-state"));
}

std::optional<QRect> DesktopWindow::readState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One line: "x y width height", whole numbers.
    const QList<QByteArray> fields = file.read(256).trimmed().split(' ');
    // split keeps empty fields, so two spaces in a row make a fifth field and the file is refused.
    // "40 30 480 620" passes as a 480 by 620 rectangle at 40, 30. Positions may be negative, as on
    // a screen left of the first; sizes may not.
    if (fields.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = fields[i].toInt(&ok);
        if (!ok || std::abs(values[i]) > 100000)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

bool DesktopWindow::writeState(const QString &path, const QRect &geometry)
{
    QDir().mkpath(QFileInfo(path).path());
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // returns false and leaves the previous state file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("%1 %2 %3 %4\n")
                   .arg(geometry.x())
                   .arg(geometry.y())
                   .arg(geometry.width())
                   .arg(geometry.height())
                   .toLatin1());
    return file.commit();
}

QRect DesktopWindow::placement(const QSize &size, const QList<QRect> &screens,
                               const QPoint &pointer, const std::optional<QRect> &saved)
{
    if (saved) {
        // Its top strip, where it is grabbed, must be reachable.
        const QRect strip(saved->topLeft(), QSize(saved->width(), stripHeight));
        for (const QRect &screen : screens) {
            const QRect shown = screen & strip;
            // With one 1920 by 1080 screen at the origin, a window 480 wide saved at x 1820 shows
            // exactly 100 and is kept; at x 1821 it shows 99 and is centred instead. The strip's
            // full height must lie on one screen, so y -1 is refused too.
            if (shown.width() >= std::min(100, strip.width()) && shown.height() == stripHeight)
                return *saved;
        }
    }
    QRect screen = screens.isEmpty() ? QRect(QPoint(0, 0), size) : screens.first();
    for (const QRect &candidate : screens) {
        if (candidate.contains(pointer))
            screen = candidate;
    }
    QRect centred(QPoint(0, 0), size.boundedTo(screen.size()));
    centred.moveCenter(screen.center());
    return centred;
}

bool DesktopWindow::placesItself()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DesktopWindow::place()
{
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    const std::optional<QRect> saved =
        placesItself() ? readState(m_statePath) : std::optional<QRect>();
    // A saved size below the present minimum is raised to it, and the placement check uses the
    // raised size. If the saved spot is rejected, that size still applies, cut to the screen's
    // size.
    const QSize size = saved ? saved->size().expandedTo(minimumSize()) : this->size();
    const QRect where =
        placement(size, screens, QCursor::pos(), saved ? QRect(saved->topLeft(), size) : saved);
    resize(where.size());
    if (placesItself())
        move(where.topLeft());
}

void DesktopWindow::present()
{
    if (isMinimized())
        showNormal();
    // A window already shown stays where the user put it. Placing comes before show, so that a
    // hidden one does not first appear at its old spot.
    if (!isVisible())
        place();
    show();
    raise();
    activateWindow();
}

Qt::Edges DesktopWindow::edgesAt(const QPoint &pos, const QSize &size)
{
    // With a width of 480 and the margin of 6, x 0 to 5 is the left edge and x 474 to 479 the
    // right. The tests are independent, so a corner reports two edges and resizes in both
    // directions.
    Qt::Edges edges;
    if (pos.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (pos.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

bool DesktopWindow::startMoveOrResize(const QPoint &windowPos)
{
    // The native window does not exist until the widget has been created on screen. A false
    // result, also when the window system refuses, lets the callers pass the press on as an
    // ordinary event.
    QWindow *window = windowHandle();
    if (!window || isMaximized())
        return false;
    const Qt::Edges edges = edgesAt(windowPos, size());
    // Edges win over moving: the top 6 rows of the strip resize, and the other 22 move the window.
    if (edges)
        return window->startSystemResize(edges);
    return window->startSystemMove();
}

bool DesktopWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = static_cast<QWidget *>(watched);
        // The event's position is local to the watched widget, which may be nested deep in the
        // content, so it is mapped to the window before the strip and edge tests.
        const QPoint windowPos = widget->mapTo(this, mouse->position().toPoint());
        // On the content, only the top strip and the edges move or resize; on a drag handle
        // (the header), any press that no child control took.
        const bool inStrip = windowPos.y() < stripHeight;
        const bool onEdge = edgesAt(windowPos, size()) != Qt::Edges();
        const bool handle = watched != layout()->itemAt(0)->widget();
        if (mouse->button() == Qt::LeftButton && (inStrip || onEdge || handle) &&
            startMoveOrResize(windowPos))
            return true;
    } else if (event->type() == QEvent::MouseButtonDblClick && watched != this) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint windowPos =
            static_cast<QWidget *>(watched)->mapTo(this, mouse->position().toPoint());
        if (windowPos.y() < stripHeight) {
            isMaximized() ? showNormal() : showMaximized();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && startMoveOrResize(event->position().toPoint()))
        return;
    QWidget::mousePressEvent(event);
}

void DesktopWindow::mouseMoveEvent(QMouseEvent *event)
{
    const Qt::Edges edges = edgesAt(event->position().toPoint(), size());
    // Corners are tested before single edges, because a corner would satisfy those tests as well.
    // Opposite corners share a diagonal and so a cursor.
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) ||
        (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) ||
             (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void DesktopWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void DesktopWindow::placeButtons()
{
    // Right-aligned in the strip, as Linux desktops place them.
    int x = width() - 8;
    // Runs from the last button to the first, so the row reads minimise, maximise, close. In a
    // window 480 wide they land at x 404, 428 and 452, all at y 4. Raising them keeps the content,
    // a sibling widget, from covering them.
    for (auto it = m_buttons.crbegin(); it != m_buttons.crend(); ++it) {
        QAbstractButton *button = *it;
        x -= button->width();
        button->move(x, (stripHeight - button->height()) / 2);
        button->raise();
        x -= 4;
    }
}

void DesktopWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeButtons();
    Q_EMIT shown();
}

void DesktopWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A maximised or minimised window is not recorded, so the file keeps the geometry written
    // before. Saving comes ahead of quitting, and its result is ignored so that a failed save does
    // not hold up the close.
    if (placesItself() && !isMaximized() && !isMinimized())
        writeState(m_statePath, geometry());
    if (m_quitOnClose)
        QCoreApplication::quit();
}
