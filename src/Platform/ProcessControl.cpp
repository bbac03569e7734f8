#include "Platform/ProcessControl.h"

ProcessHandle::~ProcessHandle() = default;
ProcessControl::~ProcessControl() = default;
