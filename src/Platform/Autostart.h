#pragma once

// The platform's record of whether the application starts when the user logs in.
class Autostart
{
public:
    enum class Status
    {
        notRegistered,    // the application is not a login item
        enabled,          // registered and allowed to start at login
        requiresApproval, // registered, but held back until the user allows it
        notFound,         // the platform cannot find a usable entry for the application
    };

    virtual ~Autostart();

    // The current state, without side effects.
    virtual Status status() = 0;
    // Makes the application a login item; false when that failed.
    virtual bool registerItem() = 0;
    // Removes the registration; false when that failed.
    virtual bool unregisterItem() = 0;
};
