// A module built against another version of the interface: its table says
// version 2. The host's tests check that it is refused and that nothing in
// its table is called.
#include <vendril/renderer_exports.h>

namespace {

HostServices host;

int BadInit(void *, void *)
{
    host.Print(PRINTLVL_NORMAL, "%s", "bad version module: R_Init called\n");
    return 1;
}

void BadShutdown()
{
    host.Print(PRINTLVL_NORMAL, "%s", "bad version module: R_Shutdown called\n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) RendererExports GetRefAPI(HostServices services)
{
    host = services;
    RendererExports re{};
    re.api_version = VENDRIL_API_VERSION - 1;
    re.R_Init = BadInit;
    re.R_Shutdown = BadShutdown;
    return re;
}
