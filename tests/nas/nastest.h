// Helpers of the driver tests: terminal and session records, and the log
// captured at a chosen level.
#pragma once

#include "base/subrou.h"
#include "records/uniter.h"
#include "records/unises.h"
#include "tests/records/helpers.h"

#include <memory>
#include <string>

namespace kt {

struct TermFree {
  void operator()(termrec *t) const { freetrm(t); }
};
struct SessFree {
  void operator()(sessrec *s) const { freesess(s); }
};
using TermPtr = std::unique_ptr<termrec, TermFree>;
using SessPtr = std::unique_ptr<sessrec, SessFree>;

// A terminal of that kind on 127.0.0.1 at the port, with its dialogue.
TermPtr mkterm(const char *kind, int port, const char *probecode);

struct SessFields {
  const char *uname = "user1";
  const char *uniqid = "0001A";
  uint32_t port = 17;
  const char *ptype = "Async";
  const char *ipnum = "10.0.0.5";
  const char *home = nullptr;
};
SessPtr mksess(const SessFields &fields);

// The login dialogue the scripted peer expects; its secrets.
inline const char *const DIALOGUE = "login: user1 Password: s3cr3t router>";
inline const char *const LOGINNAME = "user1";
inline const char *const PASSWORD = "s3cr3t";

} // namespace kt
