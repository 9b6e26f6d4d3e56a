#pragma once
// The wall, wall.dat: callers' lines shared by all nodes, cut to its last ten lines after each
// line written. Nodes take turns at it through wall.lck.
#include <cstdint>
#include <string>

#include "platform/dos/dos_files.h"

namespace module {

void ShowWall();
void WriteOnWall();
void TrimToLastLines(const std::string& name, int16_t n);
void OpenTextWithRetry(platform::dos::TextReader& file, const std::string& name);
void CursorUp(uint8_t n);

}  // namespace module
