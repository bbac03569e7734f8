#pragma once

#include "Platform/Autostart.h"

// Whether the application starts by itself at login. Keeps nothing: every answer is the
// platform's at that moment.
namespace LoginItem {

// True exactly when the platform reports the registration as enabled.
bool isEnabled(Autostart &platform);
// Registers or unregisters towards `wanted`, swallowing a failure, and returns isEnabled()
// read afterwards: the state the application is really in, not the one asked for.
bool setEnabled(bool wanted, Autostart &platform);

// The same against the user's XDG autostart entry.
bool isEnabled();
bool setEnabled(bool wanted);

} // namespace LoginItem
