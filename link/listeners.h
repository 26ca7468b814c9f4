#pragma once
// A list of listeners told of records of one kind (an alarm raised, a journal
// entry), each added with a handle and removed by it, at any time, also while
// the list is being told: one removed then hears nothing more, one added
// hears from the next record on.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tempbus {

template <class Record>
class Listeners {
 public:
  using Id = std::size_t;  // 0: none
  using Fn = std::function<void(const Record&)>;

  Id add(Fn fn) {
    list_.push_back(Entry{++last_, std::make_shared<const Fn>(std::move(fn))});
    return last_;
  }
  void remove(Id id) {
    std::erase_if(list_, [id](const Entry& e) { return e.id == id; });
  }
  std::size_t size() const { return list_.size(); }
  void tell(const Record& r) const {
    const std::vector<Entry> told = list_;  // the list as it was, less whoever left since
    for (const Entry& e : told)
      if (std::any_of(list_.begin(), list_.end(), [&](const Entry& x) { return x.id == e.id; })) (*e.fn)(r);
  }

 private:
  struct Entry {
    Id id;
    std::shared_ptr<const Fn> fn;  // alive while it runs, even when removed
  };
  std::vector<Entry> list_;
  Id last_ = 0;
};

}  // namespace tempbus
