#include "cli/Output.h"

#include "cli/TerminalText.h"

#include <QJsonObject>

namespace {

const QString dash = QStringLiteral("\u2014");

QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonObject healthObject(const Health &health)
{
    QJsonObject object{{QStringLiteral("state"), health.stateName()}};
    if (health.isHealthy()) {
        object.insert(QStringLiteral("status"), health.status());
        object.insert(QStringLiteral("ms"), health.ms());
    }
    return object;
}

QString cpuText(double percent)
{
    return QString::asprintf("%.1f%%", percent);
}

} // namespace

namespace Output {

QString statusText(const Health &health)
{
    switch (health.state()) {
    case Health::State::healthy:
        return QStringLiteral("Online %1 ms").arg(health.ms());
    case Health::State::checking:
        return QStringLiteral("Checking");
    case Health::State::unreachable:
        return QStringLiteral("Offline");
    case Health::State::unknown:
        break;
    }
    return dash;
}

QString table(const QList<Service> &services, const Options &options)
{
    if (services.isEmpty())
        return QStringLiteral("No development servers are listening.\n");

    QList<QStringList> rows;
    QStringList header{QStringLiteral("PORT"),   QStringLiteral("PID"),
                       QStringLiteral("NAME"),   QStringLiteral("FRAMEWORK"),
                       QStringLiteral("FOLDER"), QStringLiteral("UPTIME"),
                       QStringLiteral("CPU"),    QStringLiteral("MEM")};
    if (options.probed)
        header << QStringLiteral("STATUS");
    rows << header;
    for (const Service &s : services) {
        const bool pinned = options.pinned.contains(s.port);
        QStringList row{(pinned ? QStringLiteral("*") : QString()) + QString::number(s.port),
                        QString::number(s.pid),
                        TerminalText::sanitized(s.displayName),
                        Frameworks::rawValue(s.framework),
                        TerminalText::sanitized(s.prettyFolder().value_or(dash)),
                        s.stats ? s.stats->uptimeText() : dash,
                        s.stats ? cpuText(s.stats->cpuPercent) : dash,
                        s.stats ? s.stats->memoryText() : dash};
        if (options.probed)
            row << statusText(s.health);
        rows << row;
    }

    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QString out;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            // Numbers align right, text left.
            const bool numeric = i == 0 || i == 1 || i == 6 || i == 7;
            line += numeric ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i]);
        }
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    if (!options.pinned.isEmpty() &&
        std::any_of(services.begin(), services.end(),
                    [&](const Service &s) { return options.pinned.contains(s.port); }))
        out += QStringLiteral("* pinned\n");
    return out;
}

QJsonArray json(const QList<Service> &services, const Options &options)
{
    QJsonArray array;
    for (const Service &s : services) {
        QJsonObject object{
            {QStringLiteral("id"), s.id()},
            {QStringLiteral("pid"), s.pid},
            {QStringLiteral("port"), s.port},
            {QStringLiteral("command"), s.command},
            {QStringLiteral("folderPath"), optionalText(s.folderPath)},
            {QStringLiteral("displayName"), s.displayName},
            {QStringLiteral("framework"), Frameworks::rawValue(s.framework)},
            {QStringLiteral("health"), healthObject(s.health)},
            {QStringLiteral("url"), s.url().toString()},
            {QStringLiteral("prettyFolder"), optionalText(s.prettyFolder())},
            {QStringLiteral("pinned"), options.pinned.contains(s.port)},
        };
        if (s.stats) {
            object.insert(QStringLiteral("stats"),
                          QJsonObject{{QStringLiteral("uptimeSeconds"), s.stats->uptimeSeconds},
                                      {QStringLiteral("cpuPercent"), s.stats->cpuPercent},
                                      {QStringLiteral("memoryMB"), s.stats->memoryMB},
                                      {QStringLiteral("uptimeText"), s.stats->uptimeText()},
                                      {QStringLiteral("memoryText"), s.stats->memoryText()}});
        } else {
            object.insert(QStringLiteral("stats"), QJsonValue(QJsonValue::Null));
        }
        array.append(object);
    }
    return array;
}

} // namespace Output
