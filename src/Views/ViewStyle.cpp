#include "Views/ViewStyle.h"

#include "Views/MenuItemAccessible.h"
#include "Views/MenuStyle.h"
#include "Views/Theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace ViewStyle {

namespace {

// Registers the embedded files of one family and returns the family's name; the system's
// own fonts serve if the files cannot be loaded.
QString registered(std::initializer_list<const char *> files, const QString &fallback)
{
    QString family;
    for (const char *file : files) {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/quillmar/") + QLatin1String(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    return family.isEmpty() ? fallback : family;
}

QFont face(const QString &family, QFont::Weight weight)
{
    QFont font(family);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    // Outlines snap to the pixel grid vertically only, so advances keep the face's own
    // widths and the layout measured here is the one drawn.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

QFont sized(QFont font, qreal size)
{
    font.setPixelSize(std::max(1, qRound(size)));
    return font;
}

} // namespace

QString textFamily()
{
    static const QString family =
        registered({"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf"},
                   QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return family;
}

QString monospacedFamily()
{
    static const QString family =
        registered({"JetBrainsMono-Regular.ttf", "JetBrainsMono-Medium.ttf"},
                   QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return family;
}

QFont systemFont(qreal size, QFont::Weight weight)
{
    return sized(face(textFamily(), weight), size);
}

QFont monospacedFont(qreal size, QFont::Weight weight)
{
    QFont font = face(monospacedFamily(), weight);
    font.setStyleHint(QFont::Monospace);
    return sized(font, size);
}

ExactFont exactText(qreal size, QFont::Weight weight)
{
    return ExactFont(face(textFamily(), weight), size);
}

ExactFont exactMonospaced(qreal size, QFont::Weight weight)
{
    QFont font = face(monospacedFamily(), weight);
    font.setStyleHint(QFont::Monospace);
    return ExactFont(font, size);
}

QFont menuFont()
{
    return systemFont(13);
}

void styleMenu(QMenu *menu)
{
    MenuItemAccessible::install();
    menu->setStyle(MenuStyle::shared());
    menu->setPalette(palette());
    menu->setFont(menuFont());
}

void strokeFocusRing(QPainter *painter, const QRectF &rect, qreal radius)
{
    strokeRoundedRect(painter, rect, radius, withOpacity(Theme::accent(), 0.7));
}

bool pressOnEnter(QAbstractButton *button, QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (!event->isAutoRepeat())
        button->animateClick();
    event->accept();
    return true;
}

void focusFirstEntry(QMenu *menu)
{
    // Through the key itself: making an entry active directly would also open its submenu.
    if (!menu || !menu->isVisible() || menu->activeAction())
        return;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &down);
}

QFont tabularDigits(QFont font)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    font.setFeature(QFont::Tag("tnum"), 1);
#endif
    // Before Qt 6.7 a font cannot be asked for them, and Inter's default digits are
    // proportional: there a changing count may shift by a pixel.
    return font;
}

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    const auto channel = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor pressedFill(const QColor &hoverFill)
{
    return withOpacity(hoverFill, 2.0);
}

void fillRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter->fillPath(path, color);
}

void strokeRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color)
{
    // On the half pixel just inside the edge: a shape on whole pixels gets a line that covers
    // one row of device pixels at 1x (two at 2x) instead of two half-strength rows.
    painter->save();
    painter->setPen(QPen(color, 1.0));
    painter->setBrush(Qt::NoBrush);
    const qreal inner = std::max(0.0, radius - 0.5);
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
    painter->restore();
}

void styleLabel(QLabel *label, const QFont &font, const QColor &color)
{
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    label->setPalette(colours);
    label->setAutoFillBackground(false);
}

QPalette palette()
{
    QPalette colours;
    const auto all = [&colours](QPalette::ColorRole role, const QColor &color) {
        colours.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, Theme::canvas());
    all(QPalette::Base, Theme::canvas());
    all(QPalette::AlternateBase, Theme::elevated());
    all(QPalette::Button, Theme::canvas());
    all(QPalette::ToolTipBase, Theme::elevated());
    all(QPalette::WindowText, Theme::textStrong());
    all(QPalette::Text, Theme::textStrong());
    all(QPalette::ButtonText, Theme::textStrong());
    all(QPalette::ToolTipText, Theme::textStrong());
    all(QPalette::BrightText, Theme::textStrong());
    all(QPalette::PlaceholderText, Theme::textFaint());
    all(QPalette::Highlight, Theme::accent());
    all(QPalette::HighlightedText, Theme::textStrong());
    all(QPalette::Link, Theme::accent());
    // The style derives its bevels and separators from these.
    all(QPalette::Light, Theme::textFaint());
    all(QPalette::Midlight, Theme::textFaint());
    all(QPalette::Mid, Theme::textFaint());
    all(QPalette::Dark, Theme::elevated());
    all(QPalette::Shadow, Theme::elevated());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colours.setColor(QPalette::Disabled, role, Theme::textFaint());
    return colours;
}

} // namespace ViewStyle
