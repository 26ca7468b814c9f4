#pragma once
// Several faces of the gateway (the MQTT bridge, the Modbus server, the
// metrics endpoint) joined into the one source that the program's wait
// watches: one descriptor that is readable when any descriptor of any face
// is ready. Each face names its own descriptors (LoopSource); the group
// follows them after every call into a face.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/loop_source.h"
#include "platform/wait_source.h"

namespace tempbus {

class WaitGroup : public WaitSource {
 public:
  WaitGroup();
  ~WaitGroup() override;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // `stores`: the face changes the table (a set from the network), so its
  // descriptors are not watched while the group is quiet.
  void add(LoopSource& face, bool stores);
  // Quiet while the line is keyed: the faces that store wait until it is free.
  void set_quiet(bool quiet);
  bool empty() const { return members_.empty(); }

  int fd() const override { return epoll_; }
  bool wants_write() const override { return false; }
  void on_ready(bool readable, bool writable) override;
  void service() override;
  double next_due() const override;

 private:
  struct Member {
    LoopSource* face;
    bool stores;
  };
  void follow();  // the descriptors watched made what the faces ask for now

  int epoll_ = -1;
  std::vector<Member> members_;
  bool quiet_ = false;
  // Watched descriptor -> its face and the events asked for.
  std::map<int, std::pair<std::size_t, uint32_t>> watched_;
};

// A source of the program's wait (one descriptor) as a face of a group.
class SourceFace : public LoopSource {
 public:
  explicit SourceFace(WaitSource& source) : source_(source) {}
  void watches(std::vector<Watch>& out) const override {
    if (source_.fd() >= 0) out.push_back(Watch{source_.fd(), true, source_.wants_write()});
  }
  void on_ready(int, bool readable, bool writable) override { source_.on_ready(readable, writable); }
  void service() override { source_.service(); }
  double next_due() const override { return source_.next_due(); }

 private:
  WaitSource& source_;
};

}  // namespace tempbus
