/*
 * Checks option values and finds a face's descriptor by its name. A bad value leaves as an
 * OptionMistake thrown through option_mistake(), which never returns, so its callers need no code
 * after it. An unknown face name gives null instead of a throw.
 */
#include "config/face.h"

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"

namespace tempbus {

void option_mistake(std::string en, std::string de) { throw OptionMistake{std::move(en), std::move(de)}; }

long option_whole(std::string_view option, const std::string& text, long low, long high) {
  const std::string name(option);
  const std::string range = std::to_string(low) + ".." + std::to_string(high);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    option_mistake(name + " needs a whole number " + range + ", not '" + text + "'",
                   name + " braucht eine ganze Zahl " + range + ", nicht '" + text + "'");
  // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // refuse a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high)
    option_mistake(name + " must be " + range + ", not " + text, name + " muss " + range + " sein, nicht " + text);
  return v;
}

ListenAddress option_listen(std::string_view option, const std::string& text) {
  try {
    return parse_listen_address(text);
  } catch (const OperationError& e) {
    option_mistake(std::string(option) + " " + e.what());
  }
}

const FaceDescriptor* find_face(FaceList faces, std::string_view name) {
  for (const FaceDescriptor* f : faces)
    if (f->name == name) return f;
  return nullptr;
}

}  // namespace tempbus
