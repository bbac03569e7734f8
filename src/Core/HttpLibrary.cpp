/*
 * Hands out the probe and engine calls through one unmangled C symbol.
 */
#include "Core/HttpLibrary.h"

namespace {

// Initialised by position, so entries follow the struct's field order.
const HttpLibrary::Functions functions{
    QUILLMAR_VERSION,
    &HealthChecker::check,
    &HealthChecker::maxInFlight,
    &ContainerEngine::request,
};

} // namespace

extern "C" const HttpLibrary::Functions *quillmar_http_functions()
{
    return &functions;
}
