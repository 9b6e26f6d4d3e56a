/*
 * Defines the shared record and resets it together with insert mode and queued after-answer work.
 */
#include "door/door_state.h"

#include "door/console.h"
#include "door/editor.h"

namespace door {

DoorStateRecord DoorState;

void ResetDoorLayer() {
  DoorState = DoorStateRecord();
  EditInsertMode = true;
  ForgetWorkAfterAnswer();
}

}  // namespace door
