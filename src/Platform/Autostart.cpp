/*
 * Anchors the login-item interface's virtual destructor in one source file.
 */
#include "Platform/Autostart.h"

Autostart::~Autostart() = default;
