#include "Core/StoredSettings.h"

#include "Platform/Integers.h"

#include <limits>

namespace StoredSettings {

std::optional<qint64> integer(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    case QMetaType::QString:
        return parseInteger<qint64>(value.toString());
    default:
        return std::nullopt;
    }
}

std::optional<QSet<qint64>> ports(const QVariant &value)
{
    QVariantList elements;
    if (value.typeId() == QMetaType::QVariantList) {
        elements = value.toList();
    } else if (value.typeId() == QMetaType::QStringList) {
        for (const QString &text : value.toStringList())
            elements.append(text);
    } else {
        return std::nullopt;
    }
    QSet<qint64> ports;
    for (const QVariant &element : std::as_const(elements)) {
        const std::optional<qint64> port = integer(element);
        if (!port)
            return std::nullopt; // one bad element discards the whole array
        ports.insert(*port);
    }
    return ports;
}

} // namespace StoredSettings
