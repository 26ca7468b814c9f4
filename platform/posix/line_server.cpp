#include "platform/posix/line_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/fd_io.h"

namespace tempbus {
namespace {

constexpr std::size_t kReadChunk = 512;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The simulator holds the master and keeps one slave descriptor open itself,
// so that the master stays usable while no program has the line open.
class PtyServer : public LineServer {
 public:
  explicit PtyServer(std::string link) : link_(std::move(link)) {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master_.valid()) fail_errno("posix_openpt");
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) fail_errno("grantpt/unlockpt");
    const char* path = ::ptsname(master_.get());
    if (!path) fail_errno("ptsname");
    path_ = path;
    slave_.reset(::open(path, O_RDWR | O_NOCTTY));
    if (!slave_.valid()) fail_errno(path_);
    termios t{};
    if (::tcgetattr(slave_.get(), &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetispeed(&t, B2400);
      ::cfsetospeed(&t, B2400);
      ::tcsetattr(slave_.get(), TCSANOW, &t);
    }
    set_nonblocking(master_.get());
    if (!link_.empty()) {
      // Never replaces what is there: a file of the user's, or the link of
      // another simulator that is still running.
      if (::symlink(path_.c_str(), link_.c_str()) != 0) {
        if (errno == EEXIST) throw OperationError(link_ + " already exists; give --link a path that does not exist yet");
        fail_errno("symlink " + link_);
      }
      linked_ = true;
    }
  }
  ~PtyServer() override {
    if (linked_) remove_own_link();
  }
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  std::string name() const override { return path_; }
  int wait_fd() const override { return master_.get(); }
  std::string take_input() override {
    const ssize_t n = ::read(master_.get(), buffer_, sizeof buffer_);
    if (n > 0) return std::string(buffer_, static_cast<std::size_t>(n));
    // No program on the line at the moment: the master reports EIO until one opens it.
    if (n < 0 && errno == EIO) ::usleep(100000);
    return {};
  }
  void put(std::string_view bytes) override {
    [[maybe_unused]] ssize_t r = ::write(master_.get(), bytes.data(), bytes.size());
  }
  bool take_hangup() override { return false; }

 private:
  // Removes the link only while it still points at this pseudo-terminal:
  // someone may have put another file there meanwhile.
  void remove_own_link() const {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == path_) ::unlink(link_.c_str());
  }

  std::string link_;
  bool linked_ = false;
  std::string path_;
  UniqueFd master_;
  UniqueFd slave_;
  char buffer_[kReadChunk];
};

class TcpServer : public LineServer {
 public:
  TcpServer(const std::string& address, int port) : address_(address), port_(port) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    if (!listener_.valid()) fail_errno("socket");
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) throw OperationError("bad address " + address);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      fail_errno("bind " + address + ":" + std::to_string(port));
    if (::listen(listener_.get(), 1) != 0) fail_errno("listen");
    // Port 0 lets the system choose; the name says which it chose.
    socklen_t length = sizeof addr;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length) == 0) port_ = ntohs(addr.sin_port);
  }
  ~TcpServer() override {
    drop_client();
  }
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  std::string name() const override { return "tcp:" + address_ + ":" + std::to_string(port_); }
  int wait_fd() const override { return client_.valid() ? client_.get() : listener_.get(); }
  std::string take_input() override {
    if (!client_.valid()) {
      client_.reset(::accept(listener_.get(), nullptr, nullptr));
      if (client_.valid()) set_nonblocking(client_.get());
      return {};
    }
    const ssize_t n = ::read(client_.get(), buffer_, sizeof buffer_);
    if (n > 0) return std::string(buffer_, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {};
    // The client went away; wait for the next one.
    drop_client();
    return {};
  }
  void put(std::string_view bytes) override {
    if (!client_.valid()) return;
    if (socket_write(client_.get(), bytes.data(), bytes.size()) < 0 && errno != EAGAIN && errno != EINTR) drop_client();
  }
  bool take_hangup() override {
    const bool h = hung_up_;
    hung_up_ = false;
    return h;
  }

 private:
  void drop_client() {
    if (!client_.valid()) return;
    client_.reset();
    hung_up_ = true;
  }

  std::string address_;
  int port_;
  UniqueFd listener_;
  UniqueFd client_;
  bool hung_up_ = false;
  char buffer_[kReadChunk];
};

}  // namespace

std::unique_ptr<LineServer> LineServer::pseudo_terminal(const std::string& link) {
  return std::make_unique<PtyServer>(link);
}

std::unique_ptr<LineServer> LineServer::tcp(const std::string& address, int port) {
  return std::make_unique<TcpServer>(address, port);
}

}  // namespace tempbus
