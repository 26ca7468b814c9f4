#pragma once
// The web face of the gateway: its section [web] and its option --web
// [ADDR:]PORT. The server of the bus's pages and JSON API made from them is
// the face's module (web/web_module.h).
#include "config/face.h"
#include "web/web_options.h"

namespace tempbus {

extern const FaceDescriptor kWebFace;

// The face's settings among the faces', or null when it is not asked for.
const WebOptions* web_options(const FaceSettings& faces);

}  // namespace tempbus
