/*
 * Runs ps for one process and turns the line it prints into uptime, CPU and memory figures. The
 * short stats call supplies the tool path and timeout, and the longer one feeds the output to
 * parseStats. Fewer than three fields give no result, while a single unreadable field only becomes
 * zero.
 */
#include "Core/ProcessInspector.h"

#include "Core/Shell.h"
#include "Core/ToolsSource.h"
#include "Platform/Integers.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>

namespace {

// Unreadable parts count as 0.
qint64 integerOrZero(QStringView text)
{
    return parseInteger<qint64>(text).value_or(0);
}

// Computes total * factor + addend, clamped to the qint64 range. The clamp direction on a failed
// multiplication looks only at total's sign, so factor must stay positive, as 60 and 86400 are.
qint64 saturatingMulAdd(qint64 total, qint64 factor, qint64 addend)
{
    qint64 product = 0;
    qint64 sum = 0;
    if (__builtin_mul_overflow(total, factor, &product))
        return total < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (__builtin_add_overflow(product, addend, &sum))
        return addend < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return sum;
}

// strtod in the C locale, requiring the whole piece to be a number.
std::optional<double> cLocaleDouble(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // A partial parse is refused: "12,5" stops at the comma, so it yields nothing rather than 12.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

namespace ProcessInspector {

QStringList statsArguments(qint32 pid)
{
    // The column order must match the indexes parseStats reads; each trailing "=" suppresses that
    // column's header.
    return {QStringLiteral("-o"), QStringLiteral("etime=,%cpu=,rss="), QStringLiteral("-p"),
            QString::number(pid)};
}

std::optional<ProcessStats> stats(qint32 pid)
{
    return stats(pid, ToolsSource::psPath(), Shell::defaultTimeout);
}

std::optional<ProcessStats> stats(qint32 pid, const QString &psPath,
                                  std::chrono::milliseconds timeout)
{
    return parseStats(Shell::run(psPath, statsArguments(pid), timeout));
}

std::optional<ProcessStats> parseStats(QStringView output)
{
    const QStringView trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QList<QStringView> pieces;
    for (QStringView piece : trimmed.tokenize(u' ', Qt::SkipEmptyParts)) {
        pieces.append(piece);
        if (pieces.size() == 3)
            break;
    }
    if (pieces.size() < 3)
        return std::nullopt;
    ProcessStats stats;
    stats.uptimeSeconds = parseETime(pieces[0]);
    stats.cpuPercent = cLocaleDouble(pieces[1]).value_or(0.0);
    // ps reports rss in KiB, so 51200 becomes 50.
    stats.memoryMB = cLocaleDouble(pieces[2]).value_or(0.0) / 1024.0;
    return stats;
}

qint64 parseETime(QStringView text)
{
    qint64 days = 0;
    QStringView clock = text;
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        days = integerOrZero(text.first(dash));
        clock = text.sliced(dash + 1);
    }
    qint64 total = 0;
    // Each step shifts earlier parts up by 60: "1-02:03:04" goes 2, 123, 7384, and the day then
    // makes 93784.
    for (QStringView piece : clock.tokenize(u':', Qt::SkipEmptyParts))
        total = saturatingMulAdd(total, 60, integerOrZero(piece));
    return saturatingMulAdd(days, 86400, total);
}

} // namespace ProcessInspector
