#pragma once
// The web face of the gateway: its section [web], its option --web
// [ADDR:]PORT, and the server of the bus's pages and JSON API made from them.
#include <memory>

#include "config/face.h"
#include "web/web_options.h"
#include "web/web_server.h"

namespace tempbus {

extern const FaceDescriptor kWebFace;

class WebFace : public RunningFace {
 public:
  explicit WebFace(FaceMaking& making);
  std::vector<FaceGauge> gauges() override;
  WebServer& server() { return *server_; }

 private:
  std::unique_ptr<WebServer> server_;
};

// The face's settings among the faces', or null when it is not asked for.
const WebOptions* web_options(const FaceSettings& faces);

}  // namespace tempbus
