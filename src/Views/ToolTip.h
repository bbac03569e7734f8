#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVariantAnimation;

// The interface's tooltips, drawn in its own style instead of the platform's: the text in
// the interface face at the footer's size, on the card fill in a rounded outline, fading in
// and out as the rows do. One is shown at a time. install() puts it in place of the
// platform's for every widget of the application.
class ToolTip : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal radius = 6;
    static constexpr int paddingX = 6;
    static constexpr int paddingY = 4;

    // Takes over the tooltip events of the whole application; calling it again does nothing.
    static void install();

    // Shows `text` for `area` of `owner` (the whole widget when empty), below the pointer at
    // `globalPos`; it hides when the pointer leaves the area, on a click or a key, and when
    // the owner hides. Empty text hides the tooltip.
    static void showText(const QPoint &globalPos, const QString &text, QWidget *owner,
                         const QRect &area = {});
    static void hideText();
    // What shows now; empty when nothing does (also while fading out).
    static QString text();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ToolTip();
    static ToolTip *shared();
    void present(const QPoint &globalPos, const QString &text, QWidget *owner, const QRect &area);
    void dismiss();
    void fadeTo(qreal opacity);

    QString m_text;
    QPointer<QWidget> m_owner;
    QRect m_area;
    QVariantAnimation *m_fade;
};
