#pragma once
// The core of the program: the one state, the link's state, the serial port
// and the pacer the link waits through. The screens build on it; a headless
// job runs it alone with a clock-based pacer.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "link/alarm_service.h"
#include "link/channel_report.h"
#include "link/link_state.h"
#include "link/set_service.h"
#include "link/traffic.h"
#include "platform/pacer.h"
#include "platform/serial_port.h"
#include "state/state.h"

namespace tempbus {

// What the link tells its users while it works.
struct LinkEvent {
  enum class Kind {
    reread,       // a channel marked "?" is asked again; its shown values are stale
    scan_asking,  // the bus scan moves on; `channel` is the one whose result is shown next
    scan_result,  // the bus scan's result for `channel`: `read` or not
    write_failed,  // the last write of `channel` did not take; the controller's values stand
    // The line's health (link.status says which, link.line_name and
    // link.lost_reason say more):
    line_lost,    // the line failed and was closed, or opening it again failed anew
    line_silent,  // no reply has been accepted for 10 s; polling goes on
    line_back,    // the line is open again, or a reply was accepted again
    write_verified,  // the re-read of `channel` brought back what was written
    reply_accepted,  // a reply for `channel` was taken into the table
  };
  Kind kind;
  int channel = 0;
  bool read = false;
};
using LinkListener = std::function<void(const LinkEvent&)>;

// Whoever hears every link event besides Core::on_event (the faces of a
// gateway). A listener is added with add(), which gives its handle, and taken
// out with remove(handle), at any time, also while a notification runs: one
// removed then is told nothing more, one added hears from the next event on.
class LinkObservers {
 public:
  using Id = std::size_t;  // 0: none
  Id add(LinkListener listener) {
    list_.push_back(Entry{++last_, std::make_shared<const LinkListener>(std::move(listener))});
    return last_;
  }
  void remove(Id id) {
    std::erase_if(list_, [id](const Entry& e) { return e.id == id; });
  }
  std::size_t size() const { return list_.size(); }
  void notify(const LinkEvent& e) const {
    // A listener may change the list: what is told is the list as it was,
    // less whoever left since.
    const std::vector<Entry> told = list_;
    for (const Entry& entry : told)
      if (registered(entry.id)) (*entry.listener)(e);
  }

 private:
  struct Entry {
    Id id;
    std::shared_ptr<const LinkListener> listener;  // alive while it runs, even when removed
  };
  bool registered(Id id) const {
    return std::any_of(list_.begin(), list_.end(), [id](const Entry& e) { return e.id == id; });
  }
  std::vector<Entry> list_;
  Id last_ = 0;
};
// Hears every exchange, frame by frame (link/traffic.h).
using FrameListener = std::function<void(const FrameEvent&)>;

// The core is the line work of its pacer: the exchange in progress moves on
// at every step and sleep of whoever waits (link/exchange.cpp).
struct Core : LineWork {
  State st;
  LinkState link;
  ChannelSettingsTable settings{};  // how each channel is published (scale, unit, publish)
  SetService sets{*this};            // the one road of a set from every face into the bus
  AlarmService alarms{*this};        // the bus's alarms, raised, cleared and acknowledged
  std::unique_ptr<SerialPort> port;  // open from the end of start-up on; empty while lost
  PortOpener open_port;              // opens COM1 or COM2, at start-up and after a loss
  Pacer* pacer = nullptr;            // set by whoever owns the core
  LinkListener on_event;
  FrameListener on_frame;
  // Told of every event besides on_event, whoever has it for the moment (a
  // bus scan's screen swaps it): the faces of the gateway.
  LinkObservers observers;

  Pacer& pace() { return *pacer; }
  void notify(const LinkEvent& e) {
    sets.heard(e);
    alarms.heard(e);
    if (on_event) on_event(e);
    observers.notify(e);
  }

  double line_due() override;
  void line_advance() override;
  bool line_busy() override;
  int line_fd() override;
};

}  // namespace tempbus

namespace tempbus {

// The answers of the start-up dialogue.
struct StartupAnswers {
  Language language = Language::de;
  ComPort port = ComPort::com1;
  int channels = 1;     // the last channel in use, as typed
};

// The last channel in use for a typed channel count: 1..32, rounded up to a
// whole module of four channels.
int16_t last_channel_for(int channels);

// The state as start-up leaves it: the table cleared with every channel on its
// own address, the text tables of the language, the bus range 1..last_chan
// and the poll cycle's read cursor on the last channel.
void set_up_after_startup(Core& core, const StartupAnswers& answers);

}  // namespace tempbus
