/*
 * Reads and rewrites INI settings text in two separate walks over the same line splitter. parse
 * sorts each line with classify, remembers the raw value of the last root line for each known key,
 * and decodes those values afterwards through unescape and plainText or decodePorts. withValues
 * walks the lines again, putting in values that are already encoded and copying the rest. Encoders
 * and decoders have to stay matched, since what encodePinnedPorts and encodeBool produce must be
 * readable by parse. No state survives a call, but the views passed around point into the caller's
 * bytes, which must outlive them.
 */
#include "Core/StoredSettings.h"

#include "Platform/Integers.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace StoredSettings {

namespace {

// The comparison is exact and case-sensitive, so `sortorder` is a foreign key: parse then clears
// onlyOurs, and withValues copies the line as it stands.
bool isOurKey(QByteArrayView key)
{
    return key == sortOrderKey || key == pinnedPortsKey || key == autoRefreshKey;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that isHexDigit accepts: whatever is outside the first two ranges is taken as
// upper case, so 'C' gives 67 - 65 + 10 = 12.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

QByteArrayView withoutCarriageReturn(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// One line of the file, as the INI reader sees it.
struct Line
{
    enum class Kind
    {
        blank, // also comments
        section,
        key,
        malformed,
    };
    Kind kind = Kind::blank;
    bool root = false;    // a section header naming the root ("General")
    QByteArrayView key;   // for a key line
    QByteArrayView value; // for a key line, raw
};

// White space at both ends goes first, the line's own newline included, so indentation has no
// effect. The views returned point into raw.
Line classify(QByteArrayView raw)
{
    const QByteArrayView text = withoutCarriageReturn(raw).trimmed();
    // Only the first character makes a line a comment; a ';' or '#' after the '=' stays in the
    // value.
    if (text.isEmpty() || text.front() == ';' || text.front() == '#')
        return {};
    if (text.front() == '[') {
        if (!text.endsWith(']'))
            return {Line::Kind::malformed, false, {}, {}};
        // Spaces inside the brackets are ignored, so `[ general ]` is the root too, while `[]` is
        // an ordinary section with an empty name.
        const QByteArrayView name = text.sliced(1, text.size() - 2).trimmed();
        return {Line::Kind::section, name.compare("general", Qt::CaseInsensitive) == 0, {}, {}};
    }
    const qsizetype equals = text.indexOf('=');
    // -1 means there is no '=' and 0 means an empty name. Only the first '=' splits the line:
    // `a=b=c` gives the key `a` and the value `b=c`.
    if (equals <= 0)
        return {Line::Kind::malformed, false, {}, {}};
    return {Line::Kind::key, false, text.first(equals).trimmed(), text.sliced(equals + 1)};
}

// Each piece keeps its '\n', so joining the pieces gives the input back byte for byte, which
// withValues needs to copy lines unchanged. Only the last piece can lack one, and empty input
// gives no pieces.
QList<QByteArrayView> lines(QByteArrayView bytes)
{
    QList<QByteArrayView> result;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        result.append(bytes.sliced(start, end - start));
        start = end;
    }
    return result;
}

// A text as QSettings turns it into a value: absent for the typed forms ("@Invalid()",
// "@Variant(...)" and the like), the contents of "@ByteArray(...)" and "@String(...)", and
// one "@" less for "@@...".
std::optional<QString> plainText(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        // The prefix is 11 characters and the closing parenthesis one; in the same way
        // `@String(name)` loses 8 and then 1, leaving `name`.
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.sliced(11).chopped(1);
        if (text.startsWith(QLatin1String("@String(")))
            return text.sliced(8).chopped(1);
        for (const char *typed : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
            if (text.startsWith(QLatin1String(typed)))
                return std::nullopt;
        }
        if (text == QLatin1String("@Invalid()"))
            return std::nullopt;
    } else if (text.startsWith(QLatin1String("@@"))) {
        return text.sliced(1);
    }
    return text;
}

// Follows QVariant's conversion of a string: apart from the empty text, "0" and "false",
// everything counts as true, even `no` or `off`.
bool textAsBool(const QString &text)
{
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Accepts the three forms encodePinnedPorts writes: a comma list, `@Invalid()` and a typed list.
// An empty set and nullopt are different answers: the first is a stored list without ports, the
// second an unusable value. Repeated ports merge in the set.
std::optional<QSet<qint64>> decodePorts(QByteArrayView raw)
{
    const Unescaped value = unescape(raw);
    QSet<qint64> ports;
    if (value.isList) {
        for (const QString &element : value.list) {
            const std::optional<QString> text = plainText(element);
            const std::optional<qint64> port = text ? parseInteger<qint64>(*text) : std::nullopt;
            if (!port)
                return std::nullopt; // one bad element discards the whole array
            ports.insert(*port);
        }
        return ports;
    }
    if (value.text == QLatin1String("@Invalid()")) // how QSettings writes an empty list
        return ports;
    if (value.text.startsWith(QLatin1String("@Variant(")) && value.text.endsWith(u')')) {
        const std::optional<QList<qint64>> elements = integerList(value.text);
        if (!elements)
            return std::nullopt;
        for (qint64 port : *elements)
            ports.insert(port);
        return ports;
    }
    // A lone `3000` ends here, which is why encodePinnedPorts has to write a single port in the
    // typed form.
    return std::nullopt; // a single text is no array
}

// QSettings' escaping of a text whose characters are all below 256, as it writes the typed
// "@Variant(...)" form: control characters and bytes from 0x7f as hexadecimal escapes.
QByteArray escapeLatin1(QByteArrayView text)
{
    QByteArray out;
    bool quotes = false;
    bool escapeNextIfHexDigit = false; // after a numeric escape a hex digit would extend it
    for (const char c : text) {
        const uchar ch = static_cast<uchar>(c);
        // These characters are kept by quoting the whole text, not by an escape. Port 44 is such a
        // case: its last byte is 0x2c, a comma, and without quotes unescape would see a list.
        if (ch == ';' || ch == ',' || ch == '=')
            quotes = true;
        // The flag stays set across the `continue`, so a whole run of hex digits is escaped: a
        // zero byte followed by `ab` becomes `\0\x61\x62`. Written plainly, an `a` after `\x1`
        // would be read back as the single character `\x1a`.
        if (escapeNextIfHexDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHexDigit = true;
            } else {
                out += c;
            }
        }
    }
    // unescape drops unquoted spaces at either end, so a text that begins or ends with one needs
    // quotes to keep it.
    if (quotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

// The serialized types of QDataStream's version 4.0 format, which QSettings uses.
constexpr quint32 intType = 2;
constexpr quint32 uintType = 3;
constexpr quint32 longLongType = 4;
constexpr quint32 uLongLongType = 5;
constexpr quint32 variantListType = 9;

} // namespace

// One pass that builds a single element at a time in current. `3000 , 8080` gives a list of `3000`
// and `8080`, while `"a, b"` gives the single text `a, b`. Malformed input still gives a result: a
// lone backslash at the end stops the loop, and an unclosed quote runs to the end of the value.
Unescaped unescape(QByteArrayView value)
{
    Unescaped result;
    QString current;
    bool inQuotes = false;
    bool quoted = false;  // the current element had quotes: its spaces stay
    qsizetype keepTo = 0; // characters from escapes are never trimmed
    auto chopTrailingSpaces = [&] {
        if (quoted)
            return;
        // In `a\x20 ,b` keepTo is 2 after the escape, so the plain space behind it is cut and the
        // escaped one stays.
        qsizetype end = current.size();
        while (end > keepTo && (current.at(end - 1) == u' ' || current.at(end - 1) == u'\t'))
            --end;
        current.truncate(end);
    };
    qsizetype i = 0;
    auto skipSpaces = [&] {
        while (i < value.size() && (value.at(i) == ' ' || value.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    while (i < value.size()) {
        const char c = value.at(i);
        if (c == '\\') {
            ++i;
            if (i >= value.size())
                break;
            const char e = value.at(i++);
            switch (e) {
            case 'a':
                current += u'\a';
                break;
            case 'b':
                current += u'\b';
                break;
            case 'f':
                current += u'\f';
                break;
            case 'n':
                current += u'\n';
                break;
            case 'r':
                current += u'\r';
                break;
            case 't':
                current += u'\t';
                break;
            case 'v':
                current += u'\v';
                break;
            case '"':
            case '?':
            case '\'':
            case '\\':
                current += QLatin1Char(e);
                break;
            case 'x':
                // The escape takes every hex digit that follows, and code holds only the low 16
                // bits: `\x1F600` ends as 0xF600. An `\x` without a digit adds nothing.
                if (i < value.size() && isHexDigit(value.at(i))) {
                    char16_t code = 0;
                    while (i < value.size() && isHexDigit(value.at(i)))
                        code = static_cast<char16_t>((code << 4) + hexValue(value.at(i++)));
                    current += QChar(code);
                }
                break;
            default:
                if (e >= '0' && e <= '7') {
                    // Octal, likewise without a limit on digits; this is how the `\0` that
                    // escapeLatin1 writes becomes a zero character again.
                    char16_t code = static_cast<char16_t>(e - '0');
                    while (i < value.size() && value.at(i) >= '0' && value.at(i) <= '7')
                        code = static_cast<char16_t>((code << 3) + (value.at(i++) - '0'));
                    current += QChar(code);
                }
                break; // any other escaped character is dropped
            }
            keepTo = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Spaces after a closing quote have to go here, because chopTrailingSpaces leaves a
            // quoted element alone: `"a " , b` gives `a ` and `b`.
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            // Closes the element before the comma and resets its state for the next. The last
            // element is appended after the loop, so `1,` gives `1` and an empty text.
            chopTrailingSpaces();
            result.isList = true;
            result.list.append(current);
            current.clear();
            quoted = false;
            keepTo = 0;
            ++i;
            skipSpaces();
        } else {
            // The run takes the character at i whatever it is, so a comma inside quotes becomes
            // text and the loop still advances. It ends only at ASCII characters, so no UTF-8
            // sequence is split before fromUtf8 sees it.
            qsizetype j = i + 1;
            while (j < value.size() && value.at(j) != '\\' && value.at(j) != '"' &&
                   value.at(j) != ',')
                ++j;
            current += QString::fromUtf8(value.sliced(i, j - i));
            i = j;
        }
    }
    chopTrailingSpaces();
    if (result.isList)
        result.list.append(current);
    else
        result.text = current;
    return result;
}

// The layout is big-endian: list type (4 bytes), count (4), then for each element its type (4) and
// value (4 or 8). The text must already be unescaped, so that each character stands for one byte.
// Any departure from this gives nullopt, never part of a list.
std::optional<QList<qint64>> integerList(QStringView serialized)
{
    if (!serialized.startsWith(QLatin1String("@Variant(")) || !serialized.endsWith(u')'))
        return std::nullopt;
    const QStringView payload = serialized.sliced(9).chopped(1);
    QByteArray bytes;
    bytes.reserve(payload.size());
    for (QChar c : payload) {
        if (c.unicode() > 0xff)
            return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    qsizetype at = 0;
    // Returns the next size bytes and moves past them, or returns null without moving when fewer
    // remain. The pointers lead into bytes, which must not change while they are in use.
    auto take = [&](qsizetype size) -> const uchar * {
        if (bytes.size() - at < size)
            return nullptr;
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        at += size;
        return p;
    };
    const uchar *type = take(4);
    const uchar *count = take(4);
    if (!type || !count || qFromBigEndian<quint32>(type) != variantListType)
        return std::nullopt;
    // Every element takes at least eight bytes: a larger count is a lie.
    const quint32 elements = qFromBigEndian<quint32>(count);
    // For a payload of 20 bytes, 12 remain here and 12 / 8 = 1, so a count of 1 passes and 2 is
    // refused. This has to come before reserve, which would otherwise allocate for whatever count
    // the file states.
    if (elements > (bytes.size() - at) / 8)
        return std::nullopt;
    QList<qint64> result;
    result.reserve(elements);
    for (quint32 n = 0; n < elements; ++n) {
        const uchar *elementType = take(4);
        if (!elementType)
            return std::nullopt;
        const quint32 typeId = qFromBigEndian<quint32>(elementType);
        const bool wide = typeId == longLongType || typeId == uLongLongType;
        if (typeId != intType && typeId != uintType && !wide)
            return std::nullopt;
        const uchar *data = take(wide ? 8 : 4);
        if (!data)
            return std::nullopt;
        switch (typeId) {
        case intType:
            result.append(qFromBigEndian<qint32>(data));
            break;
        case uintType:
            result.append(qFromBigEndian<quint32>(data));
            break;
        case longLongType:
            result.append(qFromBigEndian<qint64>(data));
            break;
        default: {
            const quint64 value = qFromBigEndian<quint64>(data);
            // Above 2^63 - 1 the cast below would make the value negative.
            if (value > static_cast<quint64>(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            result.append(static_cast<qint64>(value));
        }
        }
    }
    // Bytes left over mean that count and data disagree, so the elements already read are dropped
    // too.
    if (at != bytes.size())
        return std::nullopt;
    return result;
}

// Decoding waits until every line has been classified: one malformed line discards everything, and
// for a repeated key only the winning line is decoded. `autoRefresh=false` followed by
// `autoRefresh=true` gives true.
Document parse(QByteArrayView bytes)
{
    Document document;
    document.isIni = true;
    document.onlyOurs = true;
    bool inRoot = true; // keys before any section belong to the root, like those of [General]
    std::optional<QByteArrayView> sortOrder, pinnedPorts, autoRefresh;
    for (const QByteArrayView raw : lines(bytes)) {
        const Line line = classify(raw);
        switch (line.kind) {
        case Line::Kind::blank:
            break;
        case Line::Kind::malformed:
            return {}; // not settings: nothing of it is read, and it is never written
        case Line::Kind::section:
            // A later `[General]` opens the root again, but onlyOurs stays false once another
            // section has been seen.
            inRoot = line.root;
            document.onlyOurs = document.onlyOurs && inRoot;
            break;
        case Line::Kind::key:
            if (!inRoot || !isOurKey(line.key)) {
                document.onlyOurs = false;
                break;
            }
            // A later line of the same key wins, as with QSettings.
            if (line.key == sortOrderKey)
                sortOrder = line.value;
            else if (line.key == pinnedPortsKey)
                pinnedPorts = line.value;
            else
                autoRefresh = line.value;
            break;
        }
    }
    if (sortOrder) {
        const Unescaped value = unescape(*sortOrder);
        // An unquoted comma makes the value a list, which leaves sortOrder absent.
        if (!value.isList)
            document.values.sortOrder = plainText(value.text);
    }
    if (pinnedPorts)
        document.values.pinnedPorts = decodePorts(*pinnedPorts);
    if (autoRefresh) {
        const Unescaped value = unescape(*autoRefresh);
        // A list or a typed form such as `@Variant(...)` yields no text and so ends as false. Only
        // a missing key leaves autoRefresh absent.
        const std::optional<QString> text = value.isList ? std::nullopt : plainText(value.text);
        document.values.autoRefresh = text && textAsBool(*text);
    }
    return document;
}

// The values in encoded are written as they are, so they must be escaped already, and its keys
// must be names isOurKey accepts: for another name, an existing line would be copied and a second
// one added. Malformed lines are copied as well, so isIni from parse has to be checked before
// calling.
QByteArray withValues(QByteArrayView bytes, const QMap<QString, QByteArray> &encoded)
{
    auto lineFor = [&](QByteArrayView key) {
        return key.toByteArray() + '=' + encoded.value(QString::fromLatin1(key)) + '\n';
    };
    QByteArray out;
    QSet<QString> written;
    bool inRoot = true;
    bool sawRootSection = false;
    qsizetype rootEnd = -1; // where the root's missing keys go: after its last key line
    for (const QByteArrayView raw : lines(bytes)) {
        const Line line = classify(raw);
        if (line.kind == Line::Kind::section) {
            inRoot = line.root;
            // Gives the missing keys a place when the root section has no key line. If root keys
            // came before the header, rootEnd is already set and the header is copied like other
            // lines.
            if (inRoot && !sawRootSection && rootEnd < 0) {
                sawRootSection = true;
                out += raw;
                if (!raw.endsWith('\n'))
                    out += '\n';
                rootEnd = out.size();
                continue;
            }
        }
        if (line.kind == Line::Kind::key && inRoot && isOurKey(line.key) &&
            encoded.contains(QString::fromLatin1(line.key))) {
            const QString key = QString::fromLatin1(line.key);
            // The new value takes the place of the first line. If a later one stayed, parse would
            // read its old value instead.
            if (!written.contains(key)) { // later lines of the same key go
                written.insert(key);
                out += lineFor(line.key);
                rootEnd = out.size();
            }
            continue;
        }
        out += raw;
        if (line.kind == Line::Kind::key && inRoot)
            rootEnd = out.size();
    }
    QByteArray missing;
    // QMap iterates in key order, so added lines come out as autoRefresh, pinnedPorts, sortOrder.
    for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
        if (!written.contains(it.key()))
            missing += lineFor(it.key().toLatin1());
    }
    if (missing.isEmpty())
        return out;
    if (rootEnd >= 0) {
        // Only the last line of the input can lack a newline; without this the first added key
        // would run on from it. rootEnd moves along so that the insertion lands after the newline.
        if (rootEnd == out.size() && !out.isEmpty() && !out.endsWith('\n'))
            out += '\n', ++rootEnd;
        out.insert(rootEnd, missing);
        return out;
    }
    // No root yet: it goes first, as QSettings writes it.
    QByteArray rest = out.trimmed().isEmpty() ? QByteArray() : '\n' + out;
    // Input with nothing but white space is dropped. Otherwise an empty line separates the two, so
    // a file starting with `[Window]` becomes `[General]`, the keys, an empty line and then
    // `[Window]`.
    return "[General]\n" + missing + rest;
}

// QSet has no fixed order, so sorting makes equal sets give equal bytes: 8080 and 3000 are written
// as `3000, 8080`.
QByteArray encodePinnedPorts(const QSet<qint64> &ports)
{
    QList<qint64> sorted(ports.begin(), ports.end());
    std::sort(sorted.begin(), sorted.end());
    // decodePorts turns this back into an empty set, which keeps "no pinned ports" apart from a
    // missing key.
    if (sorted.isEmpty())
        return "@Invalid()";
    if (sorted.size() == 1) {
        // QSettings stores a one-element list as a serialized QVariantList of one qint64.
        QByteArray payload(20, Qt::Uninitialized);
        auto *p = reinterpret_cast<uchar *>(payload.data());
        // The four writes fill all 4 + 4 + 4 + 8 = 20 bytes, which start uninitialized. Port 3000
        // is 0x0bb8, so the result is `@Variant(\0\0\0\t\0\0\0\x1\0\0\0\x4\0\0\0\0\0\0\v\xb8)`.
        qToBigEndian<quint32>(variantListType, p);
        qToBigEndian<quint32>(1, p + 4);
        qToBigEndian<quint32>(longLongType, p + 8);
        qToBigEndian<qint64>(sorted.first(), p + 12);
        return escapeLatin1(QByteArray("@Variant(") + payload + ')');
    }
    QByteArray out;
    for (qint64 port : std::as_const(sorted)) {
        if (!out.isEmpty())
            out += ", ";
        out += QByteArray::number(port);
    }
    return out;
}

QByteArray encodeBool(bool value)
{
    return value ? "true" : "false";
}

} // namespace StoredSettings
