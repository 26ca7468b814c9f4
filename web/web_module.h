#pragma once
// The running part of the web face, the module tempbus-face-web.so: the
// server of the bus's pages and JSON API made from the face's settings, and
// the users file's functions for the `web passwd` job (FaceModule::parts,
// a WebUsersFile of web/users.h).
#include <memory>
#include <vector>

#include "config/face.h"
#include "web/web_server.h"

namespace tempbus {

class WebFace : public RunningFace {
 public:
  explicit WebFace(FaceMaking& making);
  std::vector<FaceGauge> gauges() override;
  WebServer& server() { return *server_; }

 private:
  std::unique_ptr<WebServer> server_;
};

}  // namespace tempbus
