// What a later launch sends the running instance, sent for real: one primary listens in a
// private runtime folder of its own, and each input is written to it by a new connection. The
// primary must read a bounded amount, hang up, and come forward only for the exact request.
#include "Platform/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Primary
{
    QTemporaryDir runtime;
    std::unique_ptr<SingleInstance> instance;
    int activations = 0;
};

Primary *primary = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    primary = new Primary;
    if (!primary->runtime.isValid())
        std::abort();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(primary->runtime.path()));
    primary->instance = std::make_unique<SingleInstance>(QStringLiteral("fuzz"));
    if (primary->instance->claim() != SingleInstance::Role::primary)
        std::abort();
    QObject::connect(primary->instance.get(), &SingleInstance::activationRequested,
                     [] { ++primary->activations; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data),
                                 static_cast<qsizetype>(size));
    const bool exact = SingleInstance::isActivation(message);
    if (exact != (message == QByteArrayView("activate\n")))
        std::abort();

    // What the previous input left for the primary to read counts there, not here.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const int before = primary->activations;
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::runtimeFolder() + QStringLiteral("/fuzz.socket"));
    if (!socket.waitForConnected(1000))
        std::abort();
    socket.write(message.data(), message.size());
    socket.waitForBytesWritten(1000);
    // The primary hangs up once it has read; a short message without a line break it keeps
    // waiting on, so we hang up ourselves after a moment.
    for (int i = 0; i < 4 && socket.state() == QLocalSocket::ConnectedState; ++i) {
        QCoreApplication::processEvents();
        socket.waitForDisconnected(0);
    }
    socket.abort();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const int activations = primary->activations - before;
    // The request, or what starts with it read in one piece, gives at most one activation.
    if (activations > 1 || (activations == 1 && !message.startsWith("activate\n")))
        std::abort();
    return 0;
}
