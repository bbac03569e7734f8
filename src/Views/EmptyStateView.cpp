/*
 * Shows an icon, a title and a wrapped message in a centred column, with two sets of content that
 * setSearching() switches between. The constructor styles and lays out the widgets and then makes
 * the first switch itself, so the view is filled before it is shown. The icon is a small widget
 * local to this code, which takes its size from its symbol and paints it on demand.
 */
#include "Views/EmptyStateView.h"

#include "Views/Icons.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr qreal iconSize = 26;
constexpr int messageWidth = 240;

class SymbolView : public QWidget
{
public:
    explicit SymbolView(QWidget *parent) : QWidget(parent) {}

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol)
    {
        // The widget takes the symbol's size, rounded up to whole pixels so that a fractional edge
        // is not cut off: 26.3 becomes 27. A fixed size also makes the layout centre the new icon
        // again when the symbols differ in width.
        m_symbol = symbol;
        const QSizeF ink = Icons::size(symbol, iconSize);
        setFixedSize(static_cast<int>(std::ceil(ink.width())),
                     static_cast<int>(std::ceil(ink.height())));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Icons::paint(&painter, m_symbol, QRectF(rect()), iconSize, Theme::textFaint());
    }

private:
    QString m_symbol;
};

} // namespace

EmptyStateView::EmptyStateView(QWidget *parent)
    : QWidget(parent), m_icon(new SymbolView(this)), m_title(new QLabel(this)),
      m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("emptyState"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_icon->setObjectName(QStringLiteral("emptyStateIcon"));
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    ViewStyle::styleLabel(m_title, ViewStyle::systemFont(14, QFont::DemiBold), Theme::text());
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    ViewStyle::styleLabel(m_message, ViewStyle::systemFont(12), Theme::textMuted());
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The same width is passed to heightForWidth() in setSearching(); the two must agree, or the
    // fixed height would not fit the wrapped lines.
    m_message->setFixedWidth(messageWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 40, 18, 40);
    layout->setSpacing(10);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);

    // Set the texts of the not-searching face.
    m_searching = true;
    // setSearching() returns early when the value is unchanged, so the member is set to the
    // opposite first. Without that the labels would start empty and the icon without a symbol.
    setSearching(false);
}

void EmptyStateView::setSearching(bool searching)
{
    if (searching == m_searching)
        return;
    m_searching = searching;
    // The cast holds because the constructor puts a SymbolView into m_icon and nothing replaces
    // it.
    static_cast<SymbolView *>(m_icon)->setSymbol(searching ? QStringLiteral("magnifyingglass")
                                                           : QStringLiteral("wifi.slash"));
    m_title->setText(searching ? QStringLiteral("No matches") : QStringLiteral("Nothing running"));
    m_message->setText(
        searching ? QStringLiteral("Try a different name or port.")
                  : QStringLiteral("Start a dev server and it appears here automatically."));
    // Centred lines in a fixed column, as tall as they wrap there: a box layout asks for the
    // height at its own width, not the column's.
    m_message->setFixedHeight(m_message->heightForWidth(messageWidth));
}

QString EmptyStateView::symbol() const
{
    return static_cast<const SymbolView *>(m_icon)->symbol();
}
