// The settings file as the store reads and writes it: our own INI reader of our three keys
// (never Qt's, whose @Variant(...) values deserialise whatever they name), and the writer that
// sets our keys in whatever file was there. Checks that what the writer writes reads back.
#include "Core/SortOrder.h"
#include "Core/StoredSettings.h"
#include "Platform/Integers.h"

#include <QMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The integer reader on its own: whatever it accepts prints back as the same number.
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<qint64> value = parseInteger<qint64>(text)) {
        if (parseInteger<qint64>(QString::number(*value)) != value)
            std::abort();
    }
    (void)StoredSettings::integerList(text);

    const StoredSettings::Document document = StoredSettings::parse(bytes);
    if (document.values.sortOrder)
        (void)SortOrders::fromRawValue(*document.values.sortOrder);
    if (!document.isIni)
        return 0;

    // A write keeps the file INI and reads back as written, at every number of pins.
    QSet<qint64> ports = document.values.pinnedPorts.value_or(QSet<qint64>{});
    for (size_t i = 0; i + 1 < size && i < 8; i += 2)
        ports.insert((qint64(data[i]) << 8) | data[i + 1]);
    for (const QSet<qint64> &pins : {QSet<qint64>{}, QSet<qint64>{size > 0 ? data[0] : 0}, ports}) {
        const QMap<QString, QByteArray> values{
            {QString::fromLatin1(StoredSettings::pinnedPortsKey),
             StoredSettings::encodePinnedPorts(pins)},
            {QString::fromLatin1(StoredSettings::autoRefreshKey),
             StoredSettings::encodeBool(false)},
        };
        const StoredSettings::Document back =
            StoredSettings::parse(StoredSettings::withValues(bytes, values));
        if (!back.isIni || back.values.pinnedPorts != pins || back.values.autoRefresh != false ||
            back.values.sortOrder != document.values.sortOrder)
            std::abort();
    }
    return 0;
}
