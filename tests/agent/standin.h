// A stand-in for the engine's side of the agents' channel: it answers the
// opening and closing messages, records the awake messages and posts orders,
// all through table acttable.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/unisql.h"

namespace at {

class StandinEngine {
 public:
  explicit StandinEngine(KSconn *conn, bool accept = true) : conn_(conn), accept_(accept) {}
  // Handles every message waiting for the engine.
  void step();
  // Steps every 50 ms until cond holds, at most ms milliseconds.
  bool until(const std::function<bool()> &cond, int ms);
  void order(pid_t agent, const std::string &text);        // action 3
  pid_t agent = 0;                                         // the sender of the last opening
  std::string orderfirst;                                  // an order posted before the opening's status
  std::vector<std::string> opened, closed, awakes, others; // texts received

 private:
  KSconn *conn_;
  bool accept_;
};

} // namespace at
