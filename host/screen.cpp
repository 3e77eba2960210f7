// The 2D overlay. The host has neither a drawn console nor a HUD yet; they
// go here, drawn through the module's Draw_ operations (each checked for
// none, like every other entry of the export table).
#include "screen.h"

void SCR_DrawOverlay()
{
}
