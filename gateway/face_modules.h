#pragma once
// The running part of each face (FaceModule, config/face.h): linked into the
// tests and benches, loaded by the program from the face's module the first
// time the face runs, so that a program that runs no face loads none of the
// faces' libraries.
#include <span>
#include <string>
#include <string_view>

#include "config/face.h"

namespace tempbus {

// The running part of `face`. Without a built-in one, loads the module
// tempbus-face-NAME.so from the first of the module folders that holds it
// (the program's folder, the installed module folder; see
// platform/posix/shared_module.h) and keeps it loaded. Throws OperationError
// naming the face and the file when no folder holds it, it cannot be loaded,
// or it belongs to another version of the program.
const FaceModule& face_module(const FaceDescriptor& face);

// The module file of face `name`: "tempbus-face-modbus.so".
std::string face_module_file(std::string_view name);

// The running parts linked into this program, used in place of modules (a
// test links every face; tests/support/built_in_faces).
void use_built_in_faces(std::span<const FaceModule* const> modules);

}  // namespace tempbus
