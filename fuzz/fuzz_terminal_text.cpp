// quillmarctl's sanitiser for outside text: whatever the name, what reaches the terminal is
// valid UTF-8 with no control character and no invisible or bidirectional one outside an
// emoji; and JSON keeps the data while escaping the same characters. The input is read both
// as UTF-8 and as raw UTF-16 (with lone surrogates).
#include "cli/TerminalText.h"
#include "Core/VisibleText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkShown(const QByteArray &utf8, bool newlinesAllowed)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(utf8);
    if (decoder.hasError())
        std::abort();
    // What makes an emoji (a joiner between two, VS16 after one) is all that may stay.
    const QList<char32_t> chars = VisibleText::codePoints(decoded);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (TerminalText::isHidden(chars[i]) && !(newlinesAllowed && chars[i] == u'\n') &&
            !VisibleText::staysInEmoji(chars, i))
            std::abort();
    }
}

void check(const QString &text)
{
    checkShown(TerminalText::sanitized(text).toUtf8(), false);

    const QByteArray json =
        TerminalText::sanitizedJson(QJsonDocument(QJsonObject{{"name", text}}).toJson());
    checkShown(json, true);
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        std::abort();
    const bool wellFormed = QString::fromUtf8(text.toUtf8()) == text;
    if (wellFormed && back.object().value("name").toString() != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    QString utf16(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, (size / 2) * 2);
    check(utf16);
    return 0;
}
