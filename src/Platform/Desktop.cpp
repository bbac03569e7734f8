/*
 * Anchors the desktop-operations interface's virtual destructor in one source file.
 */
#include "Platform/Desktop.h"

Desktop::~Desktop() = default;
