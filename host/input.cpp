// Host input state and the calls into the module's input entry points.
#include "input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cmd.h"
#include "cvar.h"
#include "refload.h"

float in_view_angles[3] = {0.0f, 0.0f, 0.0f};
int in_strafe_state = 0;
MoveCommand in_last_command{};

namespace {

// Looking further up or down than this turns the view over.
constexpr float kMaxPitch = 89.0f;
// The longest time one movement command claims to cover.
constexpr int kMaxCommandMsec = 250;

// Holding the run button (or setting cl_run, which it then reverses)
// multiplies every speed by this.
constexpr float kRunScale = 2.0f;

void IN_DropKeyEvent(int, int) {}

InputState in_state{};
bool in_started = false;
bool in_grab_wanted = true;
Key_Event_fn in_key_event = IN_DropKeyEvent;
void (*in_release_keys)() = nullptr;

void IN_CenterView()
{
    in_view_angles[0] = 0.0f;
}

void IN_StrafeDown() { in_strafe_state |= 1; }
void IN_StrafeUp() { in_strafe_state &= ~1; }

// A movement button: held while any of the keys that pressed it is down. A
// key binding passes its key number as the argument; a command typed
// without one holds the button until "-command" is typed without one too.
struct InputButton {
    int keys[2] = {0, 0};
    bool Held() const { return keys[0] != 0 || keys[1] != 0; }
};

enum ButtonIndex { kForward, kBack, kMoveLeft, kMoveRight, kMoveUp, kMoveDown, kSpeed, kButtonCount };
InputButton in_buttons[kButtonCount];

ConsoleVar *cl_forwardspeed = nullptr;
ConsoleVar *cl_sidespeed = nullptr;
ConsoleVar *cl_upspeed = nullptr;
ConsoleVar *cl_run = nullptr;

int IN_ButtonKey()
{
    return Cmd_Argc() > 1 ? std::atoi(Cmd_Argv(1)) : -1;
}

void IN_ButtonDown(InputButton &button)
{
    const int key = IN_ButtonKey();
    if (key == 0 || key == button.keys[0] || key == button.keys[1])
        return; // a repeat of a key already holding it
    if (button.keys[0] == 0)
        button.keys[0] = key;
    else if (button.keys[1] == 0)
        button.keys[1] = key;
}

void IN_ButtonUp(InputButton &button)
{
    if (Cmd_Argc() <= 1) {
        button = InputButton{};
        return;
    }
    const int key = IN_ButtonKey();
    for (int &held : button.keys)
        if (held == key)
            held = 0;
}

template <ButtonIndex index>
void IN_Down()
{
    IN_ButtonDown(in_buttons[index]);
}

template <ButtonIndex index>
void IN_Up()
{
    IN_ButtonUp(in_buttons[index]);
}

float IN_Axis(ButtonIndex positive, ButtonIndex negative)
{
    return static_cast<float>(in_buttons[positive].Held()) - static_cast<float>(in_buttons[negative].Held());
}

int16_t IN_MoveSpeed(float speed)
{
    return static_cast<int16_t>(std::clamp(std::isfinite(speed) ? speed : 0.0f, -32767.0f, 32767.0f));
}

// The keys' share of the movement command; the mouse adds to it.
void IN_KeyMove(MoveCommand &command)
{
    const bool run = in_buttons[kSpeed].Held() != (cl_run->value != 0.0f);
    const float scale = run ? kRunScale : 1.0f;
    command.forward_move = IN_MoveSpeed(cl_forwardspeed->value * scale * IN_Axis(kForward, kBack));
    command.side_move = IN_MoveSpeed(cl_sidespeed->value * scale * IN_Axis(kMoveRight, kMoveLeft));
    command.up_move = IN_MoveSpeed(cl_upspeed->value * scale * IN_Axis(kMoveUp, kMoveDown));
}

void IN_Grab(bool grab)
{
    if (ref.input.RW_IN_Activate)
        ref.input.RW_IN_Activate(grab ? 1 : 0);
}

void IN_Activate(bool active)
{
    IN_Grab(active && in_grab_wanted);
    if (ref.re.GLimp_AppActivate)
        ref.re.GLimp_AppActivate(active ? 1 : 0);
}

// Keeps the angles finite and in range: the mouse adds to them every frame
// and the movement command holds them as 16-bit fractions of a turn.
void IN_ClampAngles()
{
    for (float &angle : in_view_angles)
        if (!std::isfinite(angle))
            angle = 0.0f;
    in_view_angles[0] = std::clamp(in_view_angles[0], -kMaxPitch, kMaxPitch);
    in_view_angles[1] = std::fmod(in_view_angles[1], 360.0f);
    in_view_angles[2] = std::fmod(in_view_angles[2], 360.0f);
}

int16_t IN_AngleToShort(float degrees)
{
    // Angles are in (-360, 360) here, so the product fits an int.
    return static_cast<int16_t>(static_cast<int>(degrees * 65536.0f / 360.0f) & 0xffff);
}

} // namespace

void IN_Init()
{
    Cmd_AddCommand("+strafe", IN_StrafeDown);
    Cmd_AddCommand("-strafe", IN_StrafeUp);
    Cmd_AddCommand("centerview", IN_CenterView);
    Cmd_AddCommand("+forward", IN_Down<kForward>);
    Cmd_AddCommand("-forward", IN_Up<kForward>);
    Cmd_AddCommand("+back", IN_Down<kBack>);
    Cmd_AddCommand("-back", IN_Up<kBack>);
    Cmd_AddCommand("+moveleft", IN_Down<kMoveLeft>);
    Cmd_AddCommand("-moveleft", IN_Up<kMoveLeft>);
    Cmd_AddCommand("+moveright", IN_Down<kMoveRight>);
    Cmd_AddCommand("-moveright", IN_Up<kMoveRight>);
    Cmd_AddCommand("+moveup", IN_Down<kMoveUp>);
    Cmd_AddCommand("-moveup", IN_Up<kMoveUp>);
    Cmd_AddCommand("+movedown", IN_Down<kMoveDown>);
    Cmd_AddCommand("-movedown", IN_Up<kMoveDown>);
    Cmd_AddCommand("+speed", IN_Down<kSpeed>);
    Cmd_AddCommand("-speed", IN_Up<kSpeed>);
    // Units per second.
    cl_forwardspeed = Cvar_Get("cl_forwardspeed", "200", CVAR_ARCHIVE);
    cl_sidespeed = Cvar_Get("cl_sidespeed", "200", CVAR_ARCHIVE);
    cl_upspeed = Cvar_Get("cl_upspeed", "200", CVAR_ARCHIVE);
    cl_run = Cvar_Get("cl_run", "0", CVAR_ARCHIVE);
    // Mouse look by default: the module's mouse code reads this setting and
    // keeps the value it finds.
    Cvar_Get("freelook", "1", CVAR_ARCHIVE);
}

void IN_ReleaseButtons()
{
    for (InputButton &button : in_buttons)
        button = InputButton{};
}

void IN_SetKeyHandlers(Key_Event_fn key_event, void (*release_keys)())
{
    in_key_event = key_event ? key_event : IN_DropKeyEvent;
    in_release_keys = release_keys;
}

void IN_StartModule()
{
    in_state = InputState{IN_CenterView, in_key_event, in_view_angles, &in_strafe_state};
    if (ref.input.RW_IN_Init)
        ref.input.RW_IN_Init(&in_state);
    if (ref.input.KBD_Init)
        ref.input.KBD_Init(in_key_event);
    in_started = true;
    // The host has no focus events of its own: its window counts as active
    // for as long as it exists.
    IN_Activate(true);
}

void IN_StopModule()
{
    if (!in_started)
        return;
    in_started = false;
    if (in_release_keys)
        in_release_keys();
    IN_Activate(false);
    if (ref.input.KBD_Close)
        ref.input.KBD_Close();
    if (ref.input.RW_IN_Shutdown)
        ref.input.RW_IN_Shutdown();
}

void IN_SetGrab(bool grab)
{
    if (grab == in_grab_wanted)
        return;
    in_grab_wanted = grab;
    if (in_started)
        IN_Grab(grab);
}

bool IN_Started()
{
    return in_started;
}

void IN_Frame(int msec)
{
    if (!in_started)
        return;
    const RefInput &input = ref.input;
    if (input.KBD_Update)
        input.KBD_Update();
    if (input.RW_IN_Commands)
        input.RW_IN_Commands();
    if (input.RW_IN_Frame)
        input.RW_IN_Frame();

    MoveCommand command{};
    command.msec = static_cast<uint8_t>(std::clamp(msec, 0, kMaxCommandMsec));
    IN_KeyMove(command);
    IN_ClampAngles();
    if (input.RW_IN_Move)
        input.RW_IN_Move(&command);
    IN_ClampAngles();
    for (int i = 0; i < 3; ++i)
        command.angles[i] = IN_AngleToShort(in_view_angles[i]);
    in_last_command = command;
}
