#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class FooterButton;
class QLabel;

// The bar at the bottom: how long ago the list was last updated, and "Quit". It shows the two
// values it is given; the relative time is worked out again only when either changes, which
// is why the root view hands it a tick.
class FooterView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 44;

    explicit FooterView(QWidget *parent = nullptr);

    void setLastUpdated(const std::optional<QDateTime> &lastUpdated);
    // A new value makes the footer work out its text again; the value itself means nothing.
    void setTick(int tick);
    // The footer's one stop for the keyboard.
    QWidget *quitButton() const;

    // "Updated just now" up to 2 seconds (and for a time in the future), "Updated 12s ago"
    // below a minute, "Updated 5m ago" from then on, in whole units rounded down.
    static QString relativeTime(const QDateTime &date, const QDateTime &now);
    static QString relativeTime(const QDateTime &date);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateText();

    std::optional<QDateTime> m_lastUpdated;
    int m_tick = 0;
    QLabel *m_updated;
    FooterButton *m_quit;
};
