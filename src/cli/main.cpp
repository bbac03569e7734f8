/*
 * Calls DescriptorLimit::raise, then returns what Cli::main makes of the arguments.
 */
#include "cli/ListCommand.h"
#include "Platform/linux/DescriptorLimit.h"

int main(int argc, char *argv[])
{
    DescriptorLimit::raise();
    return Cli::main(argc, argv);
}
