/*
 * Lays out a bar with the age of the last update on the left and a button that quits the
 * application on the right. Both setters store their value and go through updateText(), which
 * reads the clock, so the text ages only when one of them is called. updateText() touches the
 * label as little as it can, to spare the layout.
 */
#include "Views/FooterView.h"

#include "Views/FooterButton.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

FooterView::FooterView(QWidget *parent)
    : QWidget(parent), m_updated(new QLabel(this)),
      m_quit(new FooterButton(QStringLiteral("power"), QStringLiteral("Quit"), this))
{
    setObjectName(QStringLiteral("footer"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_updated->setObjectName(QStringLiteral("lastUpdated"));
    ViewStyle::styleLabel(m_updated, ViewStyle::systemFont(11), Theme::textFaint());
    m_quit->setObjectName(QStringLiteral("quitButton"));
    connect(m_quit, &QAbstractButton::clicked, this, [] { QCoreApplication::quit(); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(8);
    layout->addWidget(m_updated);
    // The stretch takes the spare width and keeps the button at the right edge.
    layout->addStretch(1);
    layout->addWidget(m_quit);

    // No time is known yet, so this hides the label until setLastUpdated() brings one.
    updateText();
}

QWidget *FooterView::quitButton() const
{
    return m_quit;
}

QSize FooterView::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), barHeight);
}

void FooterView::setLastUpdated(const std::optional<QDateTime> &lastUpdated)
{
    m_lastUpdated = lastUpdated;
    updateText();
}

void FooterView::setTick(int tick)
{
    m_tick = tick;
    updateText();
}

QString FooterView::relativeTime(const QDateTime &date, const QDateTime &now)
{
    // Whole seconds, truncated toward zero.
    const qint64 seconds = date.msecsTo(now) / 1000;
    // 2999 ms truncate to 2 and still read as just now; 3000 ms read as 3 seconds. A date after
    // `now` gives a negative count and lands here too.
    if (seconds <= 2)
        return QStringLiteral("Updated just now");
    if (seconds < 60)
        return QStringLiteral("Updated %1s ago").arg(seconds);
    // There is no step up to hours: 7200 seconds read as 120m.
    return QStringLiteral("Updated %1m ago").arg(seconds / 60);
}

QString FooterView::relativeTime(const QDateTime &date)
{
    return relativeTime(date, QDateTime::currentDateTime());
}

void FooterView::updateText()
{
    m_updated->setVisible(m_lastUpdated.has_value());
    if (!m_lastUpdated)
        return;
    const QString text = relativeTime(*m_lastUpdated);
    // Within a minute-long step the text often stays the same, and then neither measuring nor
    // repainting is needed.
    if (text == m_updated->text())
        return;
    m_updated->setText(text);
    // Of fixed size, as tall as the bar and never narrower than before: the text changes
    // twice a refresh, and a label of fixed size repaints without laying out the bar again.
    const int width = std::max(m_updated->minimumWidth(), m_updated->sizeHint().width());
    // setFixedSize() sets the minimum width as well, so that width doubles as the record of the
    // widest text so far: after 80 and 92, a text of 85 leaves the label at 92. The height test
    // makes sure the size is fixed the first time.
    if (width != m_updated->minimumWidth() || m_updated->maximumHeight() != barHeight)
        m_updated->setFixedSize(width, barHeight);
}

void FooterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::elevated());
    // A line one pixel high along the top edge sets the bar off from the content above.
    painter.fillRect(QRect(0, 0, width(), 1), Theme::border());
}
