// An independent model of the charging of dial sessions (the rules are in
// RULES.md beside this file): from a catalogue, the sessions of one payer
// and the instants of the engine's check passes, the periods each session
// must be charged in (cut at the ends of time frames and at midnight, each
// with its frame's coefficient), what a period charges, the minimum fee,
// and which day's copy of a daily counter pays each period. Plain C++ and
// the C library's local time only: nothing of the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace chargemodel {

struct frame {
  long from, to; // seconds since local midnight, both included
  float coef;
};

struct counter {
  std::string name;
  bool daily;  // renewed at each local midnight
  long credit; // seconds of a period
  std::vector<frame> frames;
};

// A product: its counters in the order of choice; a second is charged to
// the first counter with a frame holding it (the credit never runs out in
// the scenarios modelled).
struct product {
  std::string name;
  long minfee; // seconds, 0 for none
  std::vector<counter> cpts;
};

// A session: the instants of its start and stop reports.
struct session {
  int port;
  time_t login, stop;
};

// A charged period of a session.
struct period {
  int port;
  time_t start, stop;
  float coef;
  int kind;   // 2 for a period the session went on after, 3 for its last
  size_t cpt; // the product's counter charged
};

inline time_t daystart(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

inline long tod(time_t t) { return static_cast<long>(t - daystart(t)); }

// The first frame holding the second that begins at t, or null.
inline const frame *framefor(const counter &c, time_t t) {
  const long s = tod(t);
  for (const frame &f : c.frames)
    if (f.from <= s && s <= f.to) return &f;
  return nullptr;
}

// The product's counter that serves the second beginning at t: the first
// with a frame holding it; the number of counters when none.
inline size_t serving(const product &p, time_t t) {
  for (size_t i = 0; i < p.cpts.size(); i++)
    if (framefor(p.cpts[i], t) != nullptr) return i;
  return p.cpts.size();
}

// The first pass at or after t (passes sorted); -1 when none.
inline time_t seenat(const std::vector<time_t> &passes, time_t t) {
  auto at = std::lower_bound(passes.begin(), passes.end(), t);
  return at == passes.end() ? -1 : *at;
}

// What a period charges: its seconds weighted by its coefficient, the
// fraction dropped; topup: seconds of minimum fee added to the last one.
inline long charge(time_t start, time_t stop, float coef, long topup) {
  return static_cast<long>(static_cast<float>(stop - start + topup) * coef);
}

// The charged-time interval of a session: from the pass that first sees it
// to the pass that sees its stop. Equal ends: never charged.
inline void chargedspan(const std::vector<time_t> &passes, const session &s, time_t *from, time_t *to) {
  *from = seenat(passes, s.login);
  *to = seenat(passes, s.stop);
}

// The periods of one session: its charged span cut at every end of the
// frame the second before falls in (which holds midnight: the last frame
// of a day ends at its last second), each on the counter serving its start.
inline std::vector<period> periods(const product &p, const std::vector<time_t> &passes, const session &s) {
  std::vector<period> out;
  time_t from, to;
  chargedspan(passes, s, &from, &to);
  for (time_t a = from; a < to;) {
    const size_t c = serving(p, a);
    const frame *f = c < p.cpts.size() ? framefor(p.cpts[c], a) : nullptr;
    time_t end = f != nullptr ? daystart(a) + f->to + 1 : to;
    if (end > to || end <= a) end = to;
    out.push_back({s.port, a, end, f != nullptr ? f->coef : 1.0f, 2, c});
    a = end;
  }
  if (!out.empty()) out.back().kind = 3;
  return out;
}

// The minimum fee's part of a session: what its whole charged span fell
// short of the fee, added once, to its last period.
inline long topup(const product &p, const std::vector<time_t> &passes, const session &s) {
  time_t from, to;
  chargedspan(passes, s, &from, &to);
  if (to <= from || p.minfee <= 0) return 0;
  return to - from < p.minfee ? p.minfee - (to - from) : 0;
}

// The order in which the engine checks the sessions: the order of their
// first checks (a session is taken on at the pass that first sees it),
// then of their places in the list. Returns true when a comes before b.
inline bool checkedbefore(const std::vector<time_t> &passes, const std::vector<session> &sessions, size_t a, size_t b) {
  const time_t fa = seenat(passes, sessions[a].login), fb = seenat(passes, sessions[b].login);
  return fa != fb ? fa < fb : a < b;
}

// Daily counters: the counter is renewed by the first check after midnight
// of a session that goes on (its day change reloads the payer's counters),
// or by the first start after midnight when none goes on then. Until then
// periods are charged to the old day's copy: a session whose stop that same
// pass sees, and that is checked before the renewing one, charges the old
// copy, all of it. The instant, and the index of the renewing session (-1:
// a start).
struct renewal {
  time_t at = -1; // -1: the day never changed under these sessions
  int by = -1;
};

inline renewal dayrenewal(const std::vector<time_t> &passes, const std::vector<session> &sessions, time_t midnight) {
  std::vector<size_t> order(sessions.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return checkedbefore(passes, sessions, a, b); });
  for (time_t p : passes) {
    if (p < midnight) continue;
    for (size_t i : order) {
      time_t from, to;
      chargedspan(passes, sessions[i], &from, &to);
      if (from >= to) continue;
      if (from == p) return {p, -1}; // a start's first check loads the payer afresh
      if (from < p && to > p) return {p, static_cast<int>(i)};
    }
  }
  return {};
}

// 1 when the period is charged to the renewed copy of a daily counter.
inline bool onrenewed(const renewal &r, const std::vector<time_t> &passes, const std::vector<session> &sessions,
                      size_t index, const period &row, time_t midnight) {
  if (r.at < 0 || row.start < midnight) return false;
  time_t from, to;
  chargedspan(passes, sessions[index], &from, &to);
  if (to < r.at) return false;
  if (to == r.at && (r.by < 0 || checkedbefore(passes, sessions, index, static_cast<size_t>(r.by)))) return false;
  return true;
}

} // namespace chargemodel
