// The reference a metrics face is measured against: libmicrohttpd with its
// own polling thread (epoll) serving one fixed body, a file read at start,
// at every path, as Prometheus text.
//   bench_http_peer PORT FILE
#include <arpa/inet.h>
#include <microhttpd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
char body[1 << 20];
std::size_t length;

MHD_Result on_request(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*, void**) {
  MHD_Response* r = MHD_create_response_from_buffer(length, body, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, "Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  MHD_Result done = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* f = argc > 2 ? std::fopen(argv[2], "rb") : nullptr;
  if (f == nullptr) return 2;
  length = std::fread(body, 1, sizeof body, f);
  std::fclose(f);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  MHD_Daemon* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &on_request,
                                   nullptr, MHD_OPTION_SOCK_ADDR, &at, MHD_OPTION_END);
  if (d == nullptr) return 1;
  for (;;) pause();
}
