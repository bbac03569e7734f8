#include "Platform/linux/SockDiag.h"
