// The settings file as the store reads it: Qt's INI reader (including its @Variant(...)
// values, which deserialise whatever they name), then our readers of the port array and the
// integers in it. The input is written to one settings file per process.
#include "Core/SortOrder.h"
#include "Core/StoredSettings.h"
#include "Platform/Integers.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QTemporaryDir &settingsFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The integer reader on its own: whatever it accepts prints back as the same number.
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<qint64> value = parseInteger<qint64>(text)) {
        if (parseInteger<qint64>(QString::number(*value)) != value)
            std::abort();
    }
    (void)StoredSettings::ports(QVariant(text.split(u',')));

    const QTemporaryDir &folder = settingsFolder();
    if (!folder.isValid())
        std::abort();
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes.data(), bytes.size());
    }
    QSettings settings(path, QSettings::IniFormat);
    const QVariant order = settings.value(QStringLiteral("sortOrder"));
    if (order.typeId() == QMetaType::QString)
        (void)SortOrders::fromRawValue(order.toString());
    if (const auto ports = StoredSettings::ports(settings.value(QStringLiteral("pinnedPorts")))) {
        for (qint64 port : *ports)
            (void)StoredSettings::integer(QVariant(port));
    }
    (void)settings.value(QStringLiteral("autoRefresh")).toBool();
    return 0;
}
