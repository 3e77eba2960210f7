// The input entry points the host finds by name. Until the window layer
// owns an X display they have no events to deliver.
#include <vendril/input.h>

#include "ref/r_host.h"

VENDRIL_EXPORT Key_Event_fn Key_Event_fp = nullptr;

namespace {
InputState *in_state = nullptr;
}

VENDRIL_EXPORT void RW_IN_Init(InputState *input_state) { in_state = input_state; }
VENDRIL_EXPORT void RW_IN_Shutdown() { in_state = nullptr; }
VENDRIL_EXPORT void RW_IN_Commands() {}
VENDRIL_EXPORT void RW_IN_Move(MoveCommand *) {}
VENDRIL_EXPORT void RW_IN_Frame() {}
VENDRIL_EXPORT void RW_IN_Activate(int) {}
VENDRIL_EXPORT void KBD_Init(Key_Event_fn key_event) { Key_Event_fp = key_event; }
VENDRIL_EXPORT void KBD_Update() {}
VENDRIL_EXPORT void KBD_Close() {}
VENDRIL_EXPORT char *RW_Sys_GetClipboardData() { return nullptr; }
