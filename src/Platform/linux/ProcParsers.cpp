#include "Platform/linux/ProcParsers.h"
