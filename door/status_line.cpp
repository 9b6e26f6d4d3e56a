#include "door/console.h"
#include "door/door_state.h"
#include "door/guards.h"
#include "door/numbers.h"
#include "door/sysop.h"
#include "door/video.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

// Status text is placed cell by cell and stops at the last column, so a long figure never
// wraps the full-screen window and scrolls the screen.
void WriteStatusText(const std::string& text) {
  auto& screen = platform::Screen();
  for (char c : text) {
    int column = screen.CursorColumn(), row = screen.CursorRow();
    screen.PutCell(column, row, static_cast<uint8_t>(c), screen.attribute);
    if (column == platform::TextScreen::kColumns) break;
    screen.SetCursorAbsolute(column + 1, row);
  }
}

}  // namespace

void DrawStatusLine() {
  auto& screen = platform::Screen();
  const int column = screen.CursorColumn(), row = screen.CursorRow();
  const int bottom = DoorState.ScreenRows;
  // The shape found is put back, so the editor's block cursor (overwrite) outlives each wait.
  const platform::CursorShape shape = screen.cursorShape;
  HideCursor();
  screen.Window(1, 1, platform::TextScreen::kColumns, bottom);
  const int16_t foreground = DoorState.LocalForeground, background = DoorState.LocalBackground;
  SetLocalForeground(DoorState.StatusFore);
  SetLocalBackground(1);
  if (DoorState.StatusRedraw) {
    screen.GotoXY(1, bottom);
    screen.ClrEol();
    SetLocalForeground(14);
    WriteStatusText(DoorState.UserFirstName + " " + DoorState.UserLastName);
    SetLocalForeground(10);
    std::string s = DoorState.ProgramTitle + " - Node " + IntToText(DoorState.NodeNumber);
    screen.GotoXY(40 - static_cast<int>(s.size()) / 2, bottom);
    WriteStatusText(s);
    DoorState.StatusRedraw = false;
  }
  Elapsed e = ElapsedSinceStart();
  DoorState.MinutesShown = static_cast<int16_t>(DoorState.TimeLeft - 1 - (e.hours * 60 + e.minutes));
  const int32_t seconds = 60 - e.seconds;
  screen.GotoXY(70, bottom);
  SetLocalForeground(15);
  WriteStatusText(IntToText(DoorState.MinutesShown) + ":" + IntToText(seconds) + "   ");
  CheckTimeLimit();
  SetLocalForeground(foreground);
  SetLocalBackground(background);
  screen.Window(1, 1, platform::TextScreen::kColumns, bottom - 1);
  screen.SetCursorAbsolute(column, row);
  screen.cursorShape = shape;
}

}  // namespace door
