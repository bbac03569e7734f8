#include "Core/LoginItem.h"

#include "Platform/linux/XdgAutostart.h"

namespace LoginItem {

bool isEnabled(Autostart &platform)
{
    return platform.status() == Autostart::Status::enabled;
}

bool setEnabled(bool wanted, Autostart &platform)
{
    const bool enabled = isEnabled(platform);
    // The result of the call is not needed: the status read below tells what happened.
    if (wanted && !enabled)
        platform.registerItem();
    else if (!wanted && enabled)
        platform.unregisterItem();
    return isEnabled(platform);
}

bool isEnabled()
{
    XdgAutostart platform;
    return isEnabled(platform);
}

bool setEnabled(bool wanted)
{
    XdgAutostart platform;
    return setEnabled(wanted, platform);
}

} // namespace LoginItem
