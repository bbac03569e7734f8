#include "cli/TerminalText.h"

#include "Core/VisibleText.h"

namespace TerminalText {

bool isHidden(char32_t c)
{
    return VisibleText::isHidden(c);
}

QString sanitized(QStringView text)
{
    return VisibleText::sanitized(text);
}

QByteArray sanitizedJson(const QByteArray &json)
{
    const QList<char32_t> chars = VisibleText::codePoints(QString::fromUtf8(json));
    QString out;
    out.reserve(chars.size());
    const auto escape = [&out](char16_t unit) {
        out += QStringLiteral("\\u%1").arg(uint(unit), 4, 16, QLatin1Char('0'));
    };
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // Structure and whitespace between tokens are ASCII: whatever needs escaping sits in
        // a string, where \uXXXX (a pair of them beyond U+FFFF) stands for the same character.
        if (c != u'\n' && isHidden(c) && !VisibleText::staysInEmoji(chars, i)) {
            if (QChar::requiresSurrogates(c)) {
                escape(QChar::highSurrogate(c));
                escape(QChar::lowSurrogate(c));
            } else {
                escape(char16_t(c));
            }
        } else {
            out += QStringView(QChar::fromUcs4(c));
        }
    }
    return out.toUtf8();
}

} // namespace TerminalText
