// A container engine's replies: the container list and one container's inspection, read as a
// scan reads them, and each container turned into its rows. Whatever the engine sends, every
// accepted id is one we may put into a request's path, and texts stay within their cap.
#include "Core/ContainerSource.h"
#include "Core/EngineReply.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView reply(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QList<EngineReply::Container>> containers =
            EngineReply::parseContainers(reply)) {
        for (const EngineReply::Container &container : *containers) {
            if (!EngineReply::isContainerId(container.id) ||
                container.name.size() > EngineReply::textCap ||
                container.composeWorkingDir.size() > EngineReply::textCap)
                std::abort();
            for (const qint64 port : container.ports) {
                if (port < 1 || port > 65535)
                    std::abort();
                (void)ContainerSource::serviceFor(container, port, QStringLiteral("/e.sock"),
                                                  std::nullopt, 0, 1);
            }
        }
    }
    (void)EngineReply::parseStartedAt(reply);
    return 0;
}
