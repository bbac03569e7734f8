#pragma once

#include <QString>

// quillmarctl's way to the HTTP library: loaded on the first probe or engine request, or when
// a command that probes asks for it up front.
namespace HttpLoader {

// Empty once the library is loaded; otherwise why it could not be, loading it if need be.
// Until it is loaded, a probe answers `unknown` and an engine request gets no reply.
QString loadError();

} // namespace HttpLoader
