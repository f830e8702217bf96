/*
 * Plays a scripted telnet terminal server on loopback. One background thread takes connections one
 * after another: it runs the script's steps, then, unless a step ended the conversation, answers
 * further lines by prefix until the client closes or the peer is destroyed. What arrives is
 * recorded per connection under lock_ and announced through changed_, so the test's thread can
 * wait for a state or copy the records. Waits for input are cut into 20 ms polls so that stop_ is
 * noticed soon.
 */
#include "tests/nas/telpeer.h"

#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kt {

namespace {

const char IACWILLECHO[] = "\xff\xfb\x01";

long sincems(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The bytes without telnet commands (three bytes each after an IAC).
std::string withoutiac(const std::string &bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    // The loop's own increment makes it three bytes skipped. A command cut off at the end adds
    // nothing yet: "ab" followed by ff fe gives "ab".
    if (static_cast<unsigned char>(bytes[i]) == 255)
      i += 2;
    else
      out += bytes[i];
  }
  return out;
}

void sendall(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a write to a closed connection fail here instead of raising SIGPIPE in
    // the test process; the rest of the text is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

} // namespace

PeerScript standardscript() {
  PeerScript s;
  // WILL ECHO and an IAC whose command only follows once the first answer came.
  s.steps = {{PeerStep::Send, std::string(IACWILLECHO) + "\xff"},
             {PeerStep::AwaitBytes, "\xff\xfe\x01"},
             {PeerStep::Send, "\xfd\x03\r\nWelcome\r\nlogin: "},
             {PeerStep::ReadLine, ""},
             {PeerStep::Send, "Password: "},
             {PeerStep::ReadLine, ""},
             {PeerStep::Send, "\r\nrouter> "}};
  return s;
}

PeerScript closeafterlogin() {
  PeerScript s;
  s.steps = {{PeerStep::Send, "login: "}, {PeerStep::Close, ""}};
  return s;
}

// The final Hold keeps reading until the client closes, so the client meets silence, not an end of
// file.
PeerScript neverprompt() {
  PeerScript s;
  s.steps = {{PeerStep::Send, "login: "},
             {PeerStep::ReadLine, ""},
             {PeerStep::Send, "Password: "},
             {PeerStep::ReadLine, ""},
             {PeerStep::Hold, ""}};
  return s;
}

std::string PeerConn::raw() const {
  std::string all;
  for (const auto &chunk : received) all += chunk.second;
  return all;
}

TelnetPeer::TelnetPeer(PeerScript script) : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0, left by the memset, lets the kernel pick a free port, which getsockname reads back.
  // Clients can connect once listen succeeded, even before the thread accepts.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("telnet peer: no listening socket");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TelnetPeer::~TelnetPeer() {
  stop_ = true;
  // The thread still polls listener_, so it is joined before the descriptor is closed.
  thread_.join();
  close(listener_);
}

std::vector<PeerConn> TelnetPeer::conns() {
  std::lock_guard<std::mutex> hold(lock_);
  return conns_;
}

bool TelnetPeer::waitfor(const std::function<bool(const std::vector<PeerConn> &)> &test, long limit) {
  std::unique_lock<std::mutex> hold(lock_);
  // The test runs with lock_ held, so it must not call conns(), which locks the same mutex. A
  // state already reached returns at once.
  return changed_.wait_for(hold, std::chrono::milliseconds(limit), [&] { return test(conns_); });
}

void TelnetPeer::serve() {
  while (!stop_) {
    struct pollfd watch = {listener_, POLLIN, 0};
    if (poll(&watch, 1, 20) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    converse(fd);
    close(fd);
  }
}

// Reads what is there (waiting up to 20 ms); false once the client closed.
bool TelnetPeer::readsome(int fd, size_t index) {
  struct pollfd watch = {fd, POLLIN, 0};
  if (poll(&watch, 1, 20) <= 0) return true;
  char data[4096];
  ssize_t n = read(fd, data, sizeof data);
  std::lock_guard<std::mutex> hold(lock_);
  PeerConn &conn = conns_[index];
  if (n <= 0) {
    conn.ended = true;
    changed_.notify_all();
    return false;
  }
  conn.received.emplace_back(sincems(conn.accepted), std::string(data, static_cast<size_t>(n)));
  changed_.notify_all();
  return true;
}

void TelnetPeer::converse(int fd) {
  size_t index;
  {
    std::lock_guard<std::mutex> hold(lock_);
    conns_.emplace_back();
    index = conns_.size() - 1;
  }
  size_t linesdone = 0; // bytes (without telnet commands) already cut into lines
  // The next complete line, taken from what came; empty optional when none.
  auto nextline = [&](std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    PeerConn &conn = conns_[index];
    // Stripped anew from the whole stream, as a telnet command may be split between reads;
    // linesdone stays valid because received only grows. With "exit\r\nab" the line is "exit",
    // linesdone becomes 6 and "ab" waits for its line feed.
    std::string text = withoutiac(conn.raw());
    size_t nl = text.find('\n', linesdone);
    if (nl == std::string::npos) return false;
    line = text.substr(linesdone, nl - linesdone);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    linesdone = nl + 1;
    conn.lines.emplace_back(sincems(conn.accepted), line);
    changed_.notify_all();
    return true;
  };
  // Also marks ends that no read saw: a Close step or stop_. It takes lock_, so callers must not
  // hold it.
  auto ended = [&] {
    std::lock_guard<std::mutex> hold(lock_);
    conns_[index].ended = true;
    changed_.notify_all();
  };
  std::string line;
  for (const PeerStep &step : script_.steps) {
    switch (step.kind) {
    case PeerStep::Send: sendall(fd, step.text); break;
    case PeerStep::AwaitBytes:
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          // Searches everything received so far, including bytes that came during earlier steps.
          if (conns_[index].raw().find(step.text) != std::string::npos) break;
        }
        if (stop_ || !readsome(fd, index)) return ended();
      }
      break;
    case PeerStep::ReadLine:
      while (!nextline(line))
        if (stop_ || !readsome(fd, index)) return ended();
      break;
    case PeerStep::Close: return ended();
    case PeerStep::Pause: std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(step.text))); break;
    case PeerStep::Hold:
      while (!stop_ && readsome(fd, index)) {}
      return ended();
    }
  }
  for (;;) {
    while (!nextline(line))
      if (stop_ || !readsome(fd, index)) return ended();
    std::string reply;
    // The first matching prefix wins, so a longer prefix must stand before a shorter one it starts
    // with.
    for (const auto &answer : script_.answers)
      if (line.compare(0, answer.first.size(), answer.first) == 0) {
        reply = answer.second;
        break;
      }
    // PEERSILENT holds back the prompt too.
    if (reply != PEERSILENT) sendall(fd, reply + script_.prompt);
  }
}

} // namespace kt
