/*
 * Paints the rounded search box and lays its children over it: a frameless line edit and, at the
 * right end, either the shortcut hint or the clear button. A change of text, typed or set by code,
 * arrives through the line edit's signal, which first swaps and places the trailing child and then
 * emits the field's own signal. Focus changes are seen by an event filter on the line edit and
 * start an animation, whose value blends the outline and icon colours on each repaint.
 */
#include "Views/SearchField.h"

#include "Views/Icons.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr qreal outerPaddingX = 14;
constexpr qreal outerPaddingY = 10;
// With the padding above and below this makes 10 + 34 + 10 = 54, the bandHeight of the header; the
// three have to change together.
constexpr qreal fieldHeight = 34;
constexpr qreal innerPaddingX = 11;
constexpr qreal spacing = 8;
constexpr qreal radius = 9;
constexpr qreal iconSize = 12;
constexpr qreal clearIconSize = 12;
const QString searchSymbol = QStringLiteral("magnifyingglass");
const QString clearSymbol = QStringLiteral("xmark.circle.fill");

// The clear button: the symbol alone, no face of its own. Only Tab gives it the focus, so a
// click leaves the focus where it was.
class ClearButton : public QAbstractButton
{
public:
    explicit ClearButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setAccessibleName(QStringLiteral("Clear"));
        const QSizeF ink = Icons::size(clearSymbol, clearIconSize);
        // A little larger than the ink, so the click need not be exact.
        setFixedSize(static_cast<int>(std::ceil(ink.width())) + 4,
                     static_cast<int>(std::ceil(ink.height())) + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No fill of its own to deepen: held down, the glyph brightens instead.
        Icons::paint(&painter, clearSymbol, QRectF(rect()), clearIconSize,
                     isDown() ? Theme::textMuted() : Theme::textFaint());
        if (hasFocus())
            ViewStyle::strokeFocusRing(&painter, QRectF(rect()), height() / 2.0);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys that pressOnEnter does not take go on to QAbstractButton, which handles Space.
        if (!ViewStyle::pressOnEnter(this, event))
            QAbstractButton::keyPressEvent(event);
    }
};

// The shortcut hint: a label in a thin rounded outline.
class ShortcutHint : public QWidget
{
public:
    ShortcutHint(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
    {
        // The hint lies over the field but has no action of its own, so mouse events pass through
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(ViewStyle::systemFont(10, QFont::Medium));
        setAccessibleName(text);
        const QFontMetricsF metrics(font());
        // Leaves 5 on the left and right and 2 above and below the text, rounded up so that the
        // outline never cuts into it.
        setFixedSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text) + 10)),
                     static_cast<int>(std::ceil(metrics.height() + 4)));
    }

    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        ViewStyle::strokeRoundedRect(&painter, QRectF(rect()), 4, Theme::border());
        painter.setPen(Theme::textFaint());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

bool isFocusShortcut(const QKeyEvent *event)
{
    // With Ctrl (Command on macOS), whatever else is held.
    return event->key() == Qt::Key_K && event->modifiers().testFlag(Qt::ControlModifier);
}

} // namespace

SearchField::SearchField(QWidget *parent)
    : QWidget(parent), m_input(new QLineEdit(this)), m_clear(new ClearButton(this)),
      m_hint(new ShortcutHint(shortcutHint(), this)), m_focusAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("searchField"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(bandHeight);
    // Focus given to the field lands on the line edit, which is why focus is watched and queried
    // there and not on this widget.
    setFocusProxy(m_input);

    m_input->setObjectName(QStringLiteral("searchInput"));
    m_input->setFrame(false);
    m_input->setPlaceholderText(QStringLiteral("Search by name, port, or path"));
    m_input->setAccessibleName(QStringLiteral("Search"));
    m_input->setFont(ViewStyle::systemFont(13));
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The line edit's built-in clear button stays off, as the field brings its own.
    m_input->setClearButtonEnabled(false);
    QPalette colours = ViewStyle::palette();
    // Transparent, so the card colour painted by the field shows through the input.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Theme::textStrong());
    colours.setColor(QPalette::PlaceholderText, Theme::textFaint());
    m_input->setPalette(colours);
    m_input->installEventFilter(this);

    m_clear->setObjectName(QStringLiteral("searchClear"));
    m_hint->setObjectName(QStringLiteral("searchHint"));

    m_focusAnimation->setDuration(static_cast<int>(focusFadeDuration.count()));
    m_focusAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_focusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_focus = v.toReal();
        update();
    });

    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Before the signal, so that listeners find the hint and the clear button already matching
        // the text.
        updateTrailing();
        Q_EMIT textChanged(text);
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        // Pressed from the keyboard, the button goes away with the text: the focus goes back
        // to the input rather than on to the next control.
        if (m_clear->hasFocus())
            m_input->setFocus(Qt::OtherFocusReason);
        // Last, because it emits textChanged, which hides this button; the focus has to have moved
        // by then.
        m_input->clear();
    });

    // From anywhere in the window; inside the input the event filter takes the key first.
    auto *shortcut = new QShortcut(focusShortcut(), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &SearchField::focusInput);

    // No textChanged has fired yet, so the first state is set by hand: hint shown, clear button
    // hidden.
    updateTrailing();
}

SearchField::~SearchField()
{
    // The animation is a child object and is deleted later, by the base destructor; stopped here,
    // it can no longer write to m_focus after this class is gone.
    m_focusAnimation->stop();
}

QString SearchField::text() const
{
    return m_input->text();
}

// A different text takes the same path as typing, so textChanged is emitted for it too.
void SearchField::setText(const QString &text)
{
    if (text != m_input->text())
        m_input->setText(text);
}

bool SearchField::isFocused() const
{
    return m_input->hasFocus();
}

void SearchField::focusInput()
{
    m_input->setFocus(Qt::ShortcutFocusReason);
}

QKeySequence SearchField::focusShortcut()
{
    // Qt::CTRL is Command on macOS.
    return QKeySequence(Qt::CTRL | Qt::Key_K);
}

QString SearchField::shortcutHint()
{
    return focusShortcut().toString(QKeySequence::NativeText);
}

QSize SearchField::sizeHint() const
{
    return QSize(384, bandHeight);
}

QSize SearchField::minimumSizeHint() const
{
    // 28 and 22 for the paddings plus 120 for the content make 170.
    return QSize(static_cast<int>(2 * outerPaddingX + 2 * innerPaddingX + 120), bandHeight);
}

// Shared by layout and painting, so the children stay inside the painted box. At a width of 384
// the box is 356 wide and starts at 14.
QRectF SearchField::fieldRect() const
{
    return QRectF(outerPaddingX, outerPaddingY, std::max(0.0, width() - 2 * outerPaddingX),
                  fieldHeight);
}

// The shortcut is consumed by returning true. Focus events are merely observed and go on to the
// line edit, which needs them for its cursor.
bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claimed, so it arrives below as a key press instead of the line edit's own
            // Ctrl+K (delete to the end of the line) or the window's shortcut.
            if (isFocusShortcut(static_cast<QKeyEvent *>(event))) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (isFocusShortcut(static_cast<QKeyEvent *>(event))) {
                focusInput();
                return true;
            }
            break;
        case QEvent::FocusIn:
            fadeFocus(true);
            break;
        case QEvent::FocusOut:
            fadeFocus(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchField::fadeFocus(bool focused)
{
    const qreal target = focused ? 1.0 : 0.0;
    // Stopped even when the value already matches: if focus leaves before the first step of a
    // fade-in, m_focus is still 0 and the running fade would otherwise go on to 1.
    m_focusAnimation->stop();
    if (m_focus == target)
        return;
    // From wherever the fade stands, so a quick in-and-out reverses smoothly.
    m_focusAnimation->setStartValue(m_focus);
    m_focusAnimation->setEndValue(target);
    m_focusAnimation->start();
}

// The hint and the clear button can differ in width, so a swap also moves the right edge of the
// input.
void SearchField::updateTrailing()
{
    const bool empty = m_input->text().isEmpty();
    m_hint->setVisible(empty);
    m_clear->setVisible(!empty);
    layoutChildren();
}

void SearchField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void SearchField::layoutChildren()
{
    const QRectF field = fieldRect();
    const qreal left = field.left() + innerPaddingX;
    const qreal right = field.right() - innerPaddingX;
    const qreal centreY = field.center().y();
    const qreal iconWidth = Icons::size(searchSymbol, iconSize).width();

    // Chosen by the text and not by isVisible(), which is false for both until the window shows.
    QWidget *trailing = m_input->text().isEmpty() ? m_hint : m_clear;
    const QSize trailingSize = trailing->size();
    // Placed from the right edge inwards. In a 384 wide field `right` is 359, so a hint 40 wide
    // starts at 319 and the input ends at 311.
    const int trailingLeft = qRound(right - trailingSize.width());
    trailing->move(trailingLeft, qRound(centreY - trailingSize.height() / 2.0));

    const int inputLeft = qRound(left + iconWidth + spacing);
    const int inputRight = qRound(trailingLeft - spacing);
    const int inputHeight = m_input->sizeHint().height();
    // In a very narrow field the input shrinks to no width instead of a negative one.
    m_input->setGeometry(inputLeft, qRound(centreY - inputHeight / 2.0),
                         std::max(0, inputRight - inputLeft), inputHeight);
}

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF field = fieldRect();
    ViewStyle::fillRoundedRect(&painter, field, radius, Theme::card());
    ViewStyle::strokeRoundedRect(
        &painter, field, radius,
        ViewStyle::mix(Theme::border(), ViewStyle::withOpacity(Theme::accent(), 0.7), m_focus));

    // The icon is placed by its centre, so half its width is added; its left edge then matches
    // `left` in layoutChildren, from which the input's position is counted.
    const qreal iconWidth = Icons::size(searchSymbol, iconSize).width();
    Icons::paint(&painter, searchSymbol,
                 QPointF(field.left() + innerPaddingX + iconWidth / 2, field.center().y()),
                 iconSize, ViewStyle::mix(Theme::textMuted(), Theme::text(), m_focus));
}
