#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

// The brand mark as a widget: fills its whole rectangle's mark outline with one colour
// (the palette's window text unless set) and takes whatever size its layout gives it.
class QuillmarShape : public QWidget
{
    Q_OBJECT

public:
    explicit QuillmarShape(QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);

    // The same drawing for painters that draw the mark inline, as the header's tile does.
    static void paint(QPainter *painter, const QRectF &rect, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
