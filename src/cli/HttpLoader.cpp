/*
 * Implements the probe and engine functions that the core calls by forwarding them to a shared
 * library opened at run time. The first call to library() loads it and keeps either its function
 * table or the reason for the failure, and later calls reuse that outcome without trying again.
 * The forwarding functions go through functions(), which reports a failure on stderr, and they
 * return a harmless default when there is no table.
 */
#include "cli/HttpLoader.h"

#include "Core/HttpLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

// Either `functions` is set and `error` is empty, or `functions` is null and `error` says why.
struct Library
{
    const HttpLibrary::Functions *functions = nullptr;
    QString error;
};

const Library &library()
{
    // A static local is initialized once even when several threads arrive together; the others
    // wait for the result.
    static const Library loaded = [] {
        Library l;
        // In the package's own folder, relative to quillmarctl's, as the kernel names our
        // binary: never argv[0] or a search path the caller chose. (Not the run path: a
        // sanitizer's dlopen is not ours, and its run path is not searched.)
        const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (self.isEmpty()) {
            l.error = QStringLiteral("%1: quillmarctl's own folder is unknown")
                          .arg(QLatin1StringView(HttpLibrary::fileName));
            return l;
        }
        const QByteArray path = QFile::encodeName(QDir::cleanPath(
            QFileInfo(self).path() + QStringLiteral("/" QUILLMAR_HTTP_FROM_BIN "/") +
            QLatin1StringView(HttpLibrary::fileName)));
        // RTLD_NOW makes an unresolved function fail here, where it can be reported, instead of at
        // its first call. The handle is not closed, because the function table points into the
        // library.
        void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            l.error = QString::fromLocal8Bit(::dlerror());
            return l;
        }
        using Entry = const HttpLibrary::Functions *(*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, HttpLibrary::entryPoint));
        const HttpLibrary::Functions *functions = entry ? entry() : nullptr;
        if (!functions) {
            l.error = QStringLiteral("%1 has no %2")
                          .arg(QLatin1StringView(HttpLibrary::fileName),
                               QLatin1StringView(HttpLibrary::entryPoint));
        } else if (std::strcmp(functions->version, QUILLMAR_VERSION) != 0) {
            // The versions must match exactly, so no call goes through a table from a differing
            // version.
            l.error = QStringLiteral("%1 is version %2, quillmarctl %3")
                          .arg(QLatin1StringView(HttpLibrary::fileName),
                               QString::fromUtf8(functions->version),
                               QLatin1StringView(QUILLMAR_VERSION));
        } else {
            l.functions = functions;
        }
        return l;
    }();
    return loaded;
}

const HttpLibrary::Functions *functions()
{
    const Library &l = library();
    if (!l.functions) {
        // Many probes may fail for this one reason; the message appears once per process.
        static std::once_flag said;
        std::call_once(said, [&l] {
            std::fprintf(stderr, "quillmarctl: cannot load its HTTP library: %s\n",
                         l.error.toLocal8Bit().constData());
        });
    }
    return l.functions;
}

} // namespace

namespace HttpLoader {

QString loadError()
{
    // Asks library() directly, not functions(), so nothing is printed here and the caller can word
    // its own message.
    return library().error;
}

} // namespace HttpLoader

// What the core calls, passed on to the library.
namespace HealthChecker {

QFuture<Health> check(qint64 port, Options options)
{
    const HttpLibrary::Functions *f = functions();
    // The fallback future is already finished, so a caller waiting on it does not hang.
    return f ? f->check(port, options) : QtFuture::makeReadyFuture(Health::unknown());
}

qsizetype maxInFlight()
{
    const HttpLibrary::Functions *f = functions();
    return f ? f->maxInFlight() : 1;
}

} // namespace HealthChecker

namespace ContainerEngine {

Reply request(const QString &socket, const QByteArray &method, const QByteArray &path,
              std::chrono::milliseconds deadline, qsizetype cap)
{
    const HttpLibrary::Functions *f = functions();
    return f ? f->request(socket, method, path, deadline, cap) : Reply{};
}

} // namespace ContainerEngine
