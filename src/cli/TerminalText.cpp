#include "cli/TerminalText.h"

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Characters that draw nothing but change how the text around them reads: the bidirectional
// embeddings, overrides, isolates and marks, zero-width spaces and joiners, the line and
// paragraph separators, and the byte-order mark.
bool isInvisible(char32_t c)
{
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0x061c || c == 0xfeff;
}

QString codePoint(char32_t c)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace TerminalText {

bool isHidden(char32_t c)
{
    return isControl(c) || isInvisible(c);
}

QString sanitized(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char32_t code = c.unicode();
        // A whole pair is an ordinary character: none of the hidden ones lies beyond U+FFFF.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate())
            out += QChar(QChar::ReplacementCharacter);
        else if (isControl(code))
            out += u'?';
        else if (isInvisible(code))
            out += u'<' + codePoint(code) + u'>';
        else
            out += c;
    }
    return out;
}

QByteArray sanitizedJson(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Structure and whitespace between tokens are ASCII: whatever needs escaping sits in
        // a string, where \uXXXX stands for the same character.
        if (!c.isSurrogate() && isHidden(c.unicode()) && c != u'\n')
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toUtf8();
}

} // namespace TerminalText
