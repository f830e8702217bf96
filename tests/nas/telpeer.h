// A scripted telnet terminal server on a loopback port, served by a thread:
// each connection runs the script's steps (send text, wait for bytes, read a
// line, close, hold the line open), then answers command lines with canned
// replies and the prompt. Every byte received is kept with its time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kt {

struct PeerStep {
  enum Kind { Send, AwaitBytes, ReadLine, Close, Hold, Pause } kind;
  std::string text; // Send: what to send; AwaitBytes: what must have come; Pause: milliseconds
};

inline const std::string PEERSILENT = "<silent>";

struct PeerScript {
  std::vector<PeerStep> steps;
  // After the steps: a command line beginning with the first of a pair gets
  // the second, then the prompt (nothing at all when the second is
  // PEERSILENT); other lines get the prompt alone.
  std::vector<std::pair<std::string, std::string>> answers;
  std::string prompt = "\r\nrouter> ";
};

// The usual dialogue: options offered with the IAC split over two sends,
// "login:", "Password:" and the prompt.
PeerScript standardscript();
// Closes at once after sending "login: ".
PeerScript closeafterlogin();
// Takes user name and password and never sends the prompt.
PeerScript neverprompt();

struct PeerConn {
  std::vector<std::pair<long, std::string>> received; // ms since accept, bytes
  std::vector<std::pair<long, std::string>> lines;    // lines without telnet commands
  std::string raw() const;                            // every byte received
  bool ended = false;                                 // the client closed or the peer did
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
};

class TelnetPeer {
 public:
  explicit TelnetPeer(PeerScript script);
  ~TelnetPeer();
  TelnetPeer(const TelnetPeer &) = delete;
  TelnetPeer &operator=(const TelnetPeer &) = delete;
  int port() const { return port_; }
  std::vector<PeerConn> conns();
  // Waits (at most limit ms, for a stuck run) until the test holds on the
  // connections; true when it does.
  bool waitfor(const std::function<bool(const std::vector<PeerConn> &)> &test, long limit = 20000);

 private:
  void serve();
  void converse(int fd);
  bool readsome(int fd, size_t index);
  PeerScript script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PeerConn> conns_;
  std::thread thread_;
};

} // namespace kt
