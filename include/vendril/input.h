/* vendril contract: the input records, the host's key numbers and the input
 * entry points the module exports under their own names. */
#ifndef VENDRIL_INPUT_H
#define VENDRIL_INPUT_H

#include "abi.h"

typedef struct InputState {
    void (*center_view)(void);               /* called when mouse-look ends */
    void (*key_event)(int key, int down);    /* every key and button event */
    float *view_angles;                      /* pitch, yaw, roll in degrees */
    int *strafe_state;                       /* bit 0 set while strafe is held */
} InputState;

/* One movement command; the module adds mouse motion to forward_move and
 * side_move and touches nothing else. */
typedef struct MoveCommand {
    uint8_t msec;
    uint8_t buttons;
    int16_t angles[3];
    int16_t forward_move;
    int16_t side_move;
    int16_t up_move;
    uint8_t impulse;
    uint8_t light_level;
} MoveCommand;

VENDRIL_CHECK_FIELD(InputState, center_view, 0, 0);
VENDRIL_CHECK_FIELD(InputState, key_event, 4, 8);
VENDRIL_CHECK_FIELD(InputState, view_angles, 8, 16);
VENDRIL_CHECK_FIELD(InputState, strafe_state, 12, 24);
VENDRIL_CHECK_SIZE(InputState, 16, 32);

VENDRIL_CHECK_FIELD(MoveCommand, msec, 0, 0);
VENDRIL_CHECK_FIELD(MoveCommand, buttons, 1, 1);
VENDRIL_CHECK_FIELD(MoveCommand, angles, 2, 2);
VENDRIL_CHECK_FIELD(MoveCommand, forward_move, 8, 8);
VENDRIL_CHECK_FIELD(MoveCommand, side_move, 10, 10);
VENDRIL_CHECK_FIELD(MoveCommand, up_move, 12, 12);
VENDRIL_CHECK_FIELD(MoveCommand, impulse, 14, 14);
VENDRIL_CHECK_FIELD(MoveCommand, light_level, 15, 15);
VENDRIL_CHECK_SIZE(MoveCommand, 16, 16);

/* The host's key numbers. Printable keys are their lower-case ASCII code. */
enum HostKey {
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_BACKSPACE = 127,
    KEY_UPARROW = 128,
    KEY_DOWNARROW = 129,
    KEY_LEFTARROW = 130,
    KEY_RIGHTARROW = 131,
    KEY_ALT = 132,
    KEY_CTRL = 133,
    KEY_SHIFT = 134,
    KEY_F1 = 135, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12 = 146,
    KEY_INS = 147,
    KEY_DEL = 148,
    KEY_PGDN = 149,
    KEY_PGUP = 150,
    KEY_HOME = 151,
    KEY_END = 152,
    KEY_KP_HOME = 160,
    KEY_KP_UPARROW = 161,
    KEY_KP_PGUP = 162,
    KEY_KP_LEFTARROW = 163,
    KEY_KP_5 = 164,
    KEY_KP_RIGHTARROW = 165,
    KEY_KP_END = 166,
    KEY_KP_DOWNARROW = 167,
    KEY_KP_PGDN = 168,
    KEY_KP_ENTER = 169,
    KEY_KP_INS = 170,
    KEY_KP_DEL = 171,
    KEY_KP_SLASH = 172,
    KEY_KP_MINUS = 173,
    KEY_KP_PLUS = 174,
    KEY_MOUSE1 = 200,
    KEY_MOUSE2 = 201,
    KEY_MOUSE3 = 202,
    KEY_MWHEELDOWN = 239,
    KEY_MWHEELUP = 240,
    KEY_PAUSE = 255
};

/* Entry points the host looks up by symbol name. */
typedef void (*RW_IN_Init_fn)(InputState *input_state);
typedef void (*RW_IN_Shutdown_fn)(void);
typedef void (*RW_IN_Commands_fn)(void);
typedef void (*RW_IN_Move_fn)(MoveCommand *command);
typedef void (*RW_IN_Frame_fn)(void);
typedef void (*RW_IN_Activate_fn)(int active);
typedef void (*KBD_Init_fn)(void (*key_event)(int key, int down));
typedef void (*KBD_Update_fn)(void);
typedef void (*KBD_Close_fn)(void);
typedef char *(*RW_Sys_GetClipboardData_fn)(void); /* caller frees */
typedef void (*Key_Event_fn)(int key, int down);   /* type of Key_Event_fp */

#endif
