#pragma once

#include "cli/CommandLine.h"

// `quillmarctl who PORT...`: what holds each port now, whoever it is.
namespace WhoCommand {

int run(const CommandLine::Request &request);

} // namespace WhoCommand
