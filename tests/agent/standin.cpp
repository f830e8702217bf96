/*
 * Plays the engine for an agent under test: step() takes messages addressed to 1 until none is
 * left, records their texts by action and answers openings and closings; no thread runs here, so
 * replies go out only while a test calls step() or until().
 */
#include "tests/agent/standin.h"

#include <chrono>
#include <functional>
#include <thread>

#include "billing/gesdbd.h"
#include "records/reclist.h"

namespace at {

namespace {

// The terminal name, fourth word of "1 pid termnum name opening channel".
std::string termword(const std::string &text) {
  size_t at = 0;
  // Stops at the third space: in "1 812 4 nas1 opening" that is index 7, the next is 12, and
  // substr(8, 4) gives nas1.
  for (int i = 0; i < 3 && at != std::string::npos; i++) at = text.find(' ', at + 1);
  if (at == std::string::npos) return "";
  size_t end = text.find(' ', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

} // namespace

void StandinEngine::step() {
  while (actmsg *msg = popact(conn_, 1)) {
    std::string text = orempty(msg->msg);
    switch (msg->action) {
    case ACT_OPEN:
      opened.push_back(text);
      agent = msg->origin;
      // Posted ahead of the reply, so the order is already queued when the agent's opening is
      // answered.
      if (!orderfirst.empty()) order(agent, orderfirst);
      postact(conn_, 1, msg->origin, ACT_STATUS,
              accept_ ? ("1 OK, terminal server <" + termword(text) + "> on-line").c_str()
                      : ("0 BAD, '" + termword(text) + "' Not in the monitorable list (CONF!)").c_str());
      break;
    case ACT_CLOSE:
      closed.push_back(text);
      postact(conn_, 1, msg->origin, ACT_STATUS, ("1 OK, terminal server <" + termword(text) + "> off-line").c_str());
      break;
    case ACT_STATUS: awakes.push_back(text); break;
    default: others.push_back(text); break;
    }
    freeact(msg);
  }
}

bool StandinEngine::until(const std::function<bool()> &cond, int ms) {
  // Only the sleeps count towards ms, so a slow cond() lengthens the wait; ms=100 gives three
  // tries.
  for (int waited = 0;; waited += 50) {
    step();
    if (cond()) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void StandinEngine::order(pid_t to, const std::string &text) { postact(conn_, 1, int(to), ACT_REQUEST, text.c_str()); }

} // namespace at
