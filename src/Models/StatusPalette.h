#pragma once

// The health colours of the palette as plain values, for what draws without QtGui (the
// terminal); Theme builds its colours from these.
namespace StatusPalette {

struct Rgb
{
    int red;
    int green;
    int blue;
};

inline constexpr Rgb online{34, 197, 94};
inline constexpr Rgb offline{244, 63, 94};
inline constexpr Rgb pending{234, 179, 8};

} // namespace StatusPalette
