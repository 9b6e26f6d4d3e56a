#include "door/door_state.h"

namespace door {

DoorStateRecord DoorState;

void ResetDoorLayer() { DoorState = DoorStateRecord(); }

}  // namespace door
