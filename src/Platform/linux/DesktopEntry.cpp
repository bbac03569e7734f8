/*
 * Reads and writes the two layers of an Exec line. On the way out execValue() quotes the arguments
 * and escapeValue() then makes the result fit for a key file line; on the way in parse() undoes
 * the escapes through unescapeValue(), and execArguments() splits what is left. The order matters,
 * since both layers use the backslash: an argument's $ becomes \$ by quoting and \\$ in the file.
 */
#include "Platform/linux/DesktopEntry.h"

#include <QStringDecoder>

namespace DesktopEntry {

std::optional<QHash<QString, QString>> parse(QByteArrayView text)
{
    // Stateless, so a character cut off at the end of the text counts as an error instead of being
    // held back for more input. Decoding happens on conversion to QString, hence hasError() is
    // asked only afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(text);
    if (decoder.hasError())
        return std::nullopt;

    QHash<QString, QString> keys;
    bool inEntryGroup = false;
    bool sawEntryGroup = false;
    for (QStringView line : QStringView(decoded).tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            if (!trimmed.endsWith(u']'))
                return std::nullopt;
            const QStringView group = trimmed.sliced(1, trimmed.size() - 2);
            if (group == u"Desktop Entry" && sawEntryGroup)
                return std::nullopt; // a group may appear only once
            inEntryGroup = group == u"Desktop Entry";
            sawEntryGroup = sawEntryGroup || inEntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Checked before the group is considered: a line without a key name, such as "=x", rejects
        // the whole text even in a group whose keys are ignored.
        if (equals <= 0)
            return std::nullopt;
        if (!inEntryGroup)
            continue;
        const QString key = line.first(equals).trimmed().toString();
        // Later duplicates are invalid too; the first one wins, as in GLib.
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(line.sliced(equals + 1).trimmed()));
    }
    if (!sawEntryGroup)
        return std::nullopt;
    return keys;
}

QString escapeValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size() + 8);
    // A space needs its escape only in first place, where parse() would trim it away before
    // unescaping.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            escaped += QStringLiteral("\\s");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeValue(QStringView value)
{
    QString plain;
    plain.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case u's':
            plain += u' ';
            break;
        case u'n':
            plain += u'\n';
            break;
        case u't':
            plain += u'\t';
            break;
        case u'r':
            plain += u'\r';
            break;
        case u'\\':
            plain += u'\\';
            break;
        default: // not a key-file escape: left for the Exec quoting to read
            plain += c;
            plain += next;
        }
    }
    return plain;
}

QString execValue(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        QString text = QStringLiteral("\"");
        // The argument 50%$x comes out as "50%%\$x", quotes included. An empty one becomes "",
        // which execArguments() reads back as an empty argument.
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                text += u'\\';
            text += c;
            if (c == u'%')
                text += u'%';
        }
        text += u'"';
        quoted << text;
    }
    return quoted.join(u' ');
}

std::optional<QStringList> execArguments(QStringView value)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool fieldCodeOnly = false; // an argument that was nothing but a field code is dropped
    // Does nothing between arguments, so a run of blanks adds no empty ones.
    auto endArgument = [&] {
        if (inArgument && !(fieldCodeOnly && current.isEmpty()))
            arguments << current;
        current.clear();
        inArgument = false;
        fieldCodeOnly = false;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n') {
            endArgument();
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            // Stops on the closing quote, which the outer loop then steps over. Quotes do not end
            // the argument: a"b c"d is the single argument ab cd.
            for (++i;; ++i) {
                if (i == value.size())
                    return std::nullopt;
                const QChar q = value.at(i);
                if (q == u'"')
                    break;
                if (q == u'\\' && i + 1 < value.size()) {
                    // Only these four characters lose their backslash; before any other, the
                    // backslash is an ordinary character.
                    const QChar next = value.at(i + 1);
                    if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                        current += next;
                        ++i;
                        continue;
                    }
                }
                // Skips the first of two percent signs, so one remains. A single one inside quotes
                // stays literal and starts no field code.
                if (q == u'%' && i + 1 < value.size() && value.at(i + 1) == u'%')
                    ++i;
                current += q;
            }
            continue;
        }
        // Outside quotes %% gives one percent sign, and % with any other character vanishes:
        // --name=%c leaves --name=, while %f alone leaves no argument. A % at the end of the value
        // is kept.
        if (c == u'%' && i + 1 < value.size()) {
            if (value.at(i + 1) == u'%') {
                current += u'%';
            } else if (current.isEmpty()) {
                fieldCodeOnly = true; // %f, %u, %U ... expand to nothing at login
            }
            ++i;
            continue;
        }
        current += c;
    }
    endArgument();
    return arguments;
}

} // namespace DesktopEntry
