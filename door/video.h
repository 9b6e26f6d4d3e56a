#pragma once
// The local video adapter's kind and the cursor's shape.
namespace door {

int VideoAdapterKind();
void HideCursor();
void UnderlineCursor();
void BlockCursor();

}  // namespace door
