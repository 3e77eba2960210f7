/* vendril contract: everything a host includes to load and drive the module. */
#ifndef VENDRIL_VENDRIL_H
#define VENDRIL_VENDRIL_H

#include "host_services.h"
#include "input.h"
#include "renderer_exports.h"
#include "scene.h"

#endif
