#pragma once

#include "Core/ContainerEngine.h"
#include "Core/HealthChecker.h"

// The HTTP library: the probe and the container engine's requests, the code that needs libcurl
// and the thirty libraries it brings. The app links it; quillmarctl loads it only for a
// command that probes or finds an engine, so that its other runs start with QtCore alone.
namespace HttpLibrary {

// Installed in a folder of the package's own, lib/quillmar: linked by the app, opened by
// quillmarctl from its own folder (QUILLMAR_HTTP_FROM_BIN).
inline constexpr char fileName[] = "libquillmar-http.so";
// extern "C" const HttpLibrary::Functions *quillmar_http_functions(void);
inline constexpr char entryPoint[] = "quillmar_http_functions";

struct Functions
{
    // The build's version: a library from another build may pass these types differently.
    const char *version;
    QFuture<Health> (*check)(qint64 port, HealthChecker::Options options);
    qsizetype (*maxInFlight)();
    ContainerEngine::Reply (*request)(const QString &socket, const QByteArray &method,
                                      const QByteArray &path, std::chrono::milliseconds deadline,
                                      qsizetype cap);
};

} // namespace HttpLibrary
