// Storage for the settings' record pointers.
#include "ref/r_settings.h"

// Expands the list the header expands as extern declarations, so an entry there gets both; each
// pointer starts null.
#define R_SETTING(global, name, default_text, flags) ConsoleVar *global = nullptr;
#include "ref/r_settings.def"
#undef R_SETTING

// Outside that list: a change here needs the matching extern in the header.
ConsoleVar *intensity = nullptr;
ConsoleVar *flushmap = nullptr;
ConsoleVar *r_fakeFullscreen = nullptr;
ConsoleVar *m_filter = nullptr;
ConsoleVar *in_mouse = nullptr;
ConsoleVar *in_dgamouse = nullptr;
ConsoleVar *freelook = nullptr;
ConsoleVar *lookstrafe = nullptr;
ConsoleVar *sensitivity = nullptr;
ConsoleVar *m_pitch = nullptr;
ConsoleVar *m_yaw = nullptr;
ConsoleVar *m_forward = nullptr;
ConsoleVar *m_side = nullptr;
