// The module's entry point: exchanges the host's services for the table of
// rendering operations.
#include <vendril/renderer_exports.h>

#include "game/k_shared.h"
#include "ref/r_host.h"

VENDRIL_EXPORT RendererExports GetRefAPI(HostServices services)
{
    ri = services;
    Swap_Init();

    // Operations whose subsystems are not built yet stay null; hosts check
    // every entry before calling it.
    RendererExports re{};
    re.api_version = VENDRIL_API_VERSION;
    return re;
}
