// The libjpeg error trap: error_exit jumps back instead of ending the
// process, and messages go to the host's console.
#include "sys/sys_jpeg.h"

#include "ref/r_host.h"

namespace {

void JpegTrap_ErrorExit(j_common_ptr cinfo)
{
    JpegErrorTrap &trap = JpegTrap_Of(cinfo);
    (*cinfo->err->format_message)(cinfo, trap.message);
    JpegTrap_Fail(cinfo);
}

void JpegTrap_OutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Com_Printf("%s: %s\n", JpegTrap_Of(cinfo).who, text);
}

} // namespace

jpeg_error_mgr *JpegTrap_Install(JpegErrorTrap &trap, const char *who)
{
    jpeg_error_mgr *manager = jpeg_std_error(&trap.manager);
    manager->error_exit = JpegTrap_ErrorExit;
    manager->output_message = JpegTrap_OutputMessage;
    trap.message[0] = '\0';
    trap.who = who;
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
