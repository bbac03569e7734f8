#pragma once

#include <QRect>
#include <QWidget>

#include <optional>

class QAbstractButton;

// The detached window: no system title bar. Its top strip (which the root view keeps clear)
// carries our own close, minimise and maximise buttons; dragging the strip or the header
// moves the window and its edges resize it, through the window system's own move and
// resize so that both work on X11 and on Wayland.
//
// It opens centred on the screen under the pointer; on X11, where it was last closed, kept in
// a small state file of its own beside the settings. On Wayland the compositor places it.
class DesktopWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripHeight = 28;
    static constexpr int resizeMargin = 6;

    // `content` (the root view) becomes the window's only child. `dragHandles` are further
    // widgets whose background moves the window (the header).
    explicit DesktopWindow(QWidget *content, const QList<QWidget *> &dragHandles = {});

    // When set, closing the window quits the application (there is no tray to return to).
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }

    // Shows the window, or brings it forward when it is shown already.
    void present();

    // Which edges a press at `pos` in a window of `size` grabs; none inside the margin.
    static Qt::Edges edgesAt(const QPoint &pos, const QSize &size);

    // Where the window's geometry is kept between runs: beside the settings file.
    static QString defaultStatePath();
    void setStatePath(const QString &path) { m_statePath = path; }
    // The geometry in a state file; none for a missing, unreadable or malformed one.
    static std::optional<QRect> readState(const QString &path);
    static bool writeState(const QString &path, const QRect &geometry);
    // Where a window of `size` opens: at `saved` when its top strip lies on one of the
    // screens' available areas, else centred on the screen under `pointer` (the first when
    // none is).
    static QRect placement(const QSize &size, const QList<QRect> &screens, const QPoint &pointer,
                           const std::optional<QRect> &saved);

Q_SIGNALS:
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void placeButtons();
    bool startMoveOrResize(const QPoint &windowPos);

    void place();
    // Whether windows place themselves here (X11) rather than the compositor (Wayland).
    static bool placesItself();

    QList<QAbstractButton *> m_buttons;
    QString m_statePath;
    bool m_quitOnClose = false;
};
