#include "Views/ViewStyle.h"

#include "Views/Theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace ViewStyle {

namespace {

QFont sized(QFont font, qreal size, QFont::Weight weight)
{
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont systemFont(qreal size, QFont::Weight weight)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), size, weight);
}

QFont monospacedFont(qreal size, QFont::Weight weight)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

QFont tabularDigits(QFont font)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    font.setFeature(QFont::Tag("tnum"), 1);
#endif
    // Before Qt 6.7 a font cannot be asked for them; the usual system fonts' default digits
    // are tabular already.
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

void fillRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter->fillPath(path, color);
}

void strokeRoundedRect(QPainter *painter, const QRectF &rect, qreal radius, const QColor &color)
{
    painter->save();
    painter->setPen(QPen(color, 1.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(rect, radius, radius);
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
