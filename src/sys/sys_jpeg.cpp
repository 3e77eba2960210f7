// The libjpeg error trap: error_exit jumps back instead of ending the
// process.
#include "sys/sys_jpeg.h"

namespace {

void JpegTrap_ErrorExit(j_common_ptr cinfo)
{
    JpegErrorTrap &trap = JpegTrap_Of(cinfo);
    (*cinfo->err->format_message)(cinfo, trap.message);
    JpegTrap_Fail(cinfo);
}

} // namespace

jpeg_error_mgr *JpegTrap_Install(JpegErrorTrap &trap)
{
    jpeg_error_mgr *manager = jpeg_std_error(&trap.manager);
    manager->error_exit = JpegTrap_ErrorExit;
    trap.message[0] = '\0';
    return manager;
}

JpegErrorTrap &JpegTrap_Of(j_common_ptr cinfo)
{
    return *reinterpret_cast<JpegErrorTrap *>(cinfo->err);
}

[[noreturn]] void JpegTrap_Fail(j_common_ptr cinfo)
{
    longjmp(JpegTrap_Of(cinfo).jump, 1);
}
