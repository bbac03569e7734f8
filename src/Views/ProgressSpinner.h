#pragma once

#include <QWidget>

class QVariantAnimation;

// A small indeterminate progress spinner: spokes around a centre whose brightness runs round.
// It turns only while shown.
class ProgressSpinner : public QWidget
{
    Q_OBJECT

public:
    // `diameter` is the drawn size; the widget may be larger and draws it centred.
    explicit ProgressSpinner(qreal diameter, QWidget *parent = nullptr);
    ~ProgressSpinner() override;

    qreal diameter() const { return m_diameter; }
    bool isSpinning() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_diameter;
    int m_step = 0;
    QVariantAnimation *m_animation;
};
