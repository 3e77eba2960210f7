// Host input state and the calls into the module's input entry points.
#include "input.h"

#include <algorithm>
#include <cmath>

#include "cmd.h"
#include "refload.h"

float in_view_angles[3] = {0.0f, 0.0f, 0.0f};
int in_strafe_state = 0;
MoveCommand in_last_command{};

namespace {

// Looking further up or down than this turns the view over.
constexpr float kMaxPitch = 89.0f;
// The longest time one movement command claims to cover.
constexpr int kMaxCommandMsec = 250;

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
    IN_ClampAngles();
    if (input.RW_IN_Move)
        input.RW_IN_Move(&command);
    IN_ClampAngles();
    for (int i = 0; i < 3; ++i)
        command.angles[i] = IN_AngleToShort(in_view_angles[i]);
    in_last_command = command;
}
