#pragma once
// The screens' state, one part per screen that owns it. The screen declares
// its part's type in its own folder and reaches it through `Program::parts`,
// which makes the part on first use; the program names none of them. A part
// is touched by its own screen, by the screens above it (the parameter view
// reads the views' window) and by the shell, which enters every screen; what
// happens below a screen reaches it through the hooks of its screen entry
// (program/navigation.h), never by writing its part.
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace tempbus {

class ScreenParts {
 public:
  template <typename Part>
  Part& get() {
    std::shared_ptr<void>& slot = parts_[std::type_index(typeid(Part))];
    if (!slot) slot = std::make_shared<Part>();
    return *static_cast<Part*>(slot.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> parts_;
};

}  // namespace tempbus
