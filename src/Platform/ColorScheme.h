#pragma once

// The desktop's preferred appearance, as the freedesktop settings portal reports it
// (org.freedesktop.appearance color-scheme: 0, 1 and 2).
enum class ColorScheme
{
    noPreference,
    dark,
    light,
};
