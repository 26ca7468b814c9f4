#pragma once
// The parts of the screens' state that only their own screen (and the shell,
// which starts every screen) touch. The screen declares its part's type in its
// own folder and reaches it through `Program::parts`, which makes the part on
// first use; the program names none of them.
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
