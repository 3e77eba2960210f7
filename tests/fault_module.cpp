// A stand-in module for the host's tests: it starts, registers two commands
// that raise errors through the host on purpose, and reports its shutdown.
#include <vendril/renderer_exports.h>

#include "game/k_shared.h"
#include "ref/r_host.h"

namespace {

void FaultAbort_f() { Com_Error(ERRLVL_ABORT, "fault module: aborted %s", "on request"); }
void FaultFatal_f() { Sys_Error("fault module: fatal %d", 42); }
void FaultPrint_f() { Com_Printf("fault module: 100%% %s\n", "printed"); }

int FaultInit(void *, void *)
{
    Com_Printf("fault module: init\n");
    ri.AddCommand("fault_abort", FaultAbort_f);
    ri.AddCommand("fault_fatal", FaultFatal_f);
    ri.AddCommand("fault_print", FaultPrint_f);
    return 1;
}

void FaultShutdown()
{
    ri.RemoveCommand("fault_abort");
    ri.RemoveCommand("fault_fatal");
    ri.RemoveCommand("fault_print");
    Com_Printf("fault module: shutdown\n");
}

} // namespace

VENDRIL_EXPORT RendererExports GetRefAPI(HostServices services)
{
    ri = services;
    Swap_Init();
    RendererExports re{};
    re.api_version = VENDRIL_API_VERSION;
    re.R_Init = FaultInit;
    re.R_Shutdown = FaultShutdown;
    return re;
}
