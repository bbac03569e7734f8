/*
 * Reads a container engine's JSON into plain values, dropping or shortening what does not fit.
 * parseContainers() walks the list, with isContainerId() and publishedPort() deciding what stays
 * and bounded() limiting the texts. parseStartedAt() picks one field and hands it to
 * parseRfc3339(). An absent result means the input could not be used, which callers must tell
 * apart from an empty list. Nothing is kept between calls.
 */
#include "Core/EngineReply.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTime>

#include <algorithm>

namespace EngineReply {

namespace {

// The limit counts UTF-16 units: a text of 600 gives 512, or 511 when the cut would split a pair.
QString bounded(QString text)
{
    if (text.size() > textCap) {
        text.truncate(textCap);
        // Never end on half a surrogate pair.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// A missing, null or non-text value becomes an empty string, so callers need no separate check.
QString bounded(const QJsonValue &value)
{
    return value.isString() ? bounded(value.toString()) : QString();
}

// Where a published port is reachable from this machine's own programs.
bool isLocalHost(const QJsonValue &ip)
{
    if (!ip.isString())
        return false;
    // Compared as exact text, so another spelling of the same address does not match.
    const QString host = ip.toString();
    return host == u"0.0.0.0" || host == u"::" || host == u"127.0.0.1" || host == u"::1";
}

// The port on the host side, or nothing when the entry is not TCP, not local or not published.
std::optional<qint64> publishedPort(const QJsonObject &entry)
{
    if (entry.value(u"Type").toString() != u"tcp" || !isLocalHost(entry.value(u"IP")))
        return std::nullopt;
    const QJsonValue port = entry.value(u"PublicPort");
    if (!port.isDouble())
        return std::nullopt;
    const double number = port.toDouble();
    // JSON numbers arrive as doubles. The range comes first because converting a double too large
    // for the integer is undefined, and its negated form also refuses NaN. The second test refuses
    // fractions: 8080.5 converts to 8080, which differs.
    if (!(number >= 1 && number <= 65535) || number != static_cast<double>(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

// Reads exactly `count` ASCII digits: "05" gives 5, while "+5" or a text that ends too soon gives
// nothing. Callers ask for four digits at most, so the value cannot overflow.
std::optional<int> digits(QStringView text, qsizetype at, qsizetype count)
{
    if (at < 0 || at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

// With only hex digits allowed, no "/", "?" or "%" can change the request path the id is put into.
// Upper-case digits are refused too.
bool isContainerId(QStringView id)
{
    if (id.size() < 12 || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

std::optional<QList<Container>> parseContainers(QByteArrayView reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Container> containers;
    const QJsonArray entries = document.array();
    for (const QJsonValue &value : entries) {
        // Counts the containers kept, not the entries read, so dropped entries do not use up the
        // limit.
        if (containers.size() >= containerCap)
            break;
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        Container container;
        // Anything but a string reads as empty here and fails the length check below.
        container.id = entry.value(u"Id").toString();
        if (!isContainerId(container.id))
            continue;
        const QJsonArray names = entry.value(u"Names").toArray();
        if (!names.isEmpty() && names.first().isString()) {
            QString name = names.first().toString();
            // Only one slash is taken off: "/web" becomes "web".
            if (name.startsWith(u'/'))
                name.remove(0, 1);
            container.name = bounded(std::move(name));
        }
        container.image = bounded(entry.value(u"Image"));
        container.state = bounded(entry.value(u"State"));
        // Missing or null labels read as an empty object, which leaves both compose fields empty.
        const QJsonObject labels = entry.value(u"Labels").toObject();
        container.composeWorkingDir =
            bounded(labels.value(u"com.docker.compose.project.working_dir"));
        container.composeService = bounded(labels.value(u"com.docker.compose.service"));
        const QJsonArray ports = entry.value(u"Ports").toArray();
        for (const QJsonValue &port : ports) {
            if (container.ports.size() >= portCap)
                break;
            if (!port.isObject())
                continue;
            const std::optional<qint64> published = publishedPort(port.toObject());
            // A port published for IPv4 and IPv6 has two entries with the same number; the first
            // one is kept.
            if (published && !container.ports.contains(*published))
                container.ports.append(*published);
        }
        // A container without usable ports stays in the list; ContainerSource skips it.
        containers.append(std::move(container));
    }
    return containers;
}

std::optional<qint64> parseRfc3339(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SS, a fraction, then Z or +HH:MM / -HH:MM.
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2),
               second = digits(text, 17, 2);
    // The order of the tests matters: once all six numbers are read, the text has at least 19
    // characters, so the separators can be indexed.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != u'-' ||
        text[7] != u'-' || (text[10] != u'T' && text[10] != u't') || text[13] != u':' ||
        text[16] != u':')
        return std::nullopt;
    qsizetype at = 19;
    // The fraction is skipped, not rounded: "00.999" counts as second 0. A point with no digit
    // after it is refused.
    if (at < text.size() && text[at] == u'.') {
        ++at;
        const qsizetype start = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        if (at == start)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && (text[at] == u'Z' || text[at] == u'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        const auto offsetHour = digits(text, at + 1, 2), offsetMinute = digits(text, at + 4, 2);
        // The minutes at at + 4 were read, so the character at at + 3 exists.
        if (!offsetHour || !offsetMinute || text[at + 3] != u':' || *offsetHour > 23 ||
            *offsetMinute > 59)
            return std::nullopt;
        // The offset is subtracted at the end, since local time runs ahead of UTC by it: "+02:00"
        // gives 7200, so 12:00 there is 10:00 UTC. "-05:30" gives -19800.
        offsetSeconds = (*offsetHour * 3600 + *offsetMinute * 60) * (text[at] == u'-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole time invalid.
    if (at != text.size())
        return std::nullopt;
    // The digits alone do not make a date: 30 February, hour 24 and second 60 are refused here.
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
}

std::optional<qint64> parseStartedAt(QByteArrayView reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // A missing level reads as an empty object and then an undefined value, so the single string
    // check covers them all.
    const QJsonValue started = document.object().value(u"State").toObject().value(u"StartedAt");
    if (!started.isString())
        return std::nullopt;
    const std::optional<qint64> seconds = parseRfc3339(started.toString());
    // The engine's "never" is year 1.
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    return seconds;
}

} // namespace EngineReply
