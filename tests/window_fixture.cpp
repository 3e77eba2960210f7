// The window suites' shared X server and GL library (see window_fixture.h).
#include "window_fixture.h"

#include "glbind/kgl.h"
#include "platform/glw.h"
#include "recording_host.h"

bool WindowOnX::StartSuite(XServer::Kind kind, const std::string &gl_library)
{
    setup_error.clear();
    server = new XServer;
    if (!server->Start(kind)) {
        setup_error = server->error;
        return false;
    }
    observer = XOpenDisplay(server->display.c_str());
    if (!observer) {
        setup_error = "no connection to " + server->display;
        return false;
    }
    // Loading prints through the host; this one lives only for the load.
    RecordingHost loader;
    if (!KGL_Init(gl_library.c_str()) || !GLimp_Init(nullptr, nullptr)) {
        setup_error = gl_library + " did not load: " + loader.printed;
        return false;
    }
    return true;
}

void WindowOnX::TearDownTestSuite()
{
    GLimp_Shutdown();
    KGL_Shutdown();
    if (observer)
        XCloseDisplay(observer);
    observer = nullptr;
    delete server;
    server = nullptr;
}
