#pragma once

#include <QAbstractButton>
#include <QString>

// The header's square icon button (refresh, open in window): the symbol in a 28 by 28 square
// that lights up under the pointer. Its help text is the tooltip. Tab reaches it, and Space,
// Enter or Return press it.
class HeaderIconButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int side = 28;

    HeaderIconButton(const QString &symbol, const QString &help, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override { return QSize(side, side); }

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
