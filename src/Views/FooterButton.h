#pragma once

#include <QAbstractButton>
#include <QString>

// The footer's labelled button ("Quit"): a symbol and a caption, 28 high and as wide as its
// content, on a rounded fill that shows only under the pointer. Tab reaches it, and Space,
// Enter or Return press it.
class FooterButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int height = 28;

    FooterButton(const QString &symbol, const QString &label, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);

    QString m_symbol;
    bool m_hovering = false;
};
