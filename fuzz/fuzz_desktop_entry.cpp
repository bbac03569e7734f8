// An autostart entry: the key file reader, its unescaping and the Exec splitting, on any text;
// and the round trip the toggle relies on: arguments written as an entry read back as the
// same arguments. The input is the text, and also the arguments, separated by NUL bytes.
#include "Platform/linux/DesktopEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto keys = DesktopEntry::parse(bytes))
        (void)DesktopEntry::execArguments(keys->value(QStringLiteral("Exec")));
    const QString text = QString::fromUtf8(bytes);
    (void)DesktopEntry::execArguments(DesktopEntry::unescapeValue(text));

    QStringList arguments;
    for (const QByteArray &part : bytes.toByteArray().split('\0'))
        arguments << QString::fromUtf8(part);
    const QString exec = DesktopEntry::execValue(arguments);
    const QByteArray entry =
        "[Desktop Entry]\nType=Application\nExec=" + DesktopEntry::escapeValue(exec).toUtf8() +
        "\n";
    const auto keys = DesktopEntry::parse(entry);
    if (!keys || keys->value(QStringLiteral("Exec")) != exec)
        std::abort();
    if (DesktopEntry::execArguments(exec) != arguments)
        std::abort();
    return 0;
}
