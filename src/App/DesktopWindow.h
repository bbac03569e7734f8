#pragma once

#include <QWidget>

class QAbstractButton;

// The detached window: no system title bar. Its top strip (which the root view keeps clear)
// carries our own close, minimise and maximise buttons; dragging the strip or the header
// moves the window and its edges resize it, through the window system's own move and
// resize so that both work on X11 and on Wayland.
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

    QList<QAbstractButton *> m_buttons;
    bool m_quitOnClose = false;
};
