#include "App/PopoverFrame.h"

PopoverFrame PopoverFrame::forDesktop(bool compositing)
{
    PopoverFrame frame;
    if (!compositing)
        return frame;
    frame.rounded = true;
    frame.radius = roundedRadius;
    // The shadow falls below the card: less room above it, more below.
    frame.margins =
        QMargins(shadowReach, shadowReach - shadowDrop, shadowReach, shadowReach + shadowDrop);
    return frame;
}
