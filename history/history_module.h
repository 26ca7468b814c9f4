#pragma once
// The running part of the history face, the module tempbus-face-history.so.
#include "config/face.h"

namespace tempbus {

extern "C" const FaceModule tempbus_face_history;

}  // namespace tempbus
