#include "door/video.h"

#include "platform/pc/pc.h"

namespace door {

// Our PC's adapter is EGA-class or better on a colour display, with 16-line characters; the
// cursor shapes stand for scan lines 14-15 (underline) and 1-15 (block) of that cell.
int VideoAdapterKind() { return 3; }

void HideCursor() { platform::Screen().cursorShape = platform::CursorShape::Hidden; }
void UnderlineCursor() { platform::Screen().cursorShape = platform::CursorShape::Underline; }
void BlockCursor() { platform::Screen().cursorShape = platform::CursorShape::Block; }

}  // namespace door
