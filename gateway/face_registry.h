#pragma once
// The registry of the gateway's faces: one line each in face_registry.cpp.
// The configuration file, the command line, `config show`, serve's reload and
// the making of the faces (gateway/faces) iterate it.
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/face.h"

namespace tempbus {

// Every face, in the order the help lists their options, the file reads their
// sections and the faces are made (a face sees the gauges of those before it).
FaceList face_registry();

// The configuration file read with the registry's faces.
ConfigRead read_config(std::string_view text, std::string_view path, bool owner_only);
ConfigRead load_config(const std::string& path);

}  // namespace tempbus
