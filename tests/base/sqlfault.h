// Servers that go away at a chosen statement: a connection's driver table is
// replaced by one that, before (or after) the n-th statement holding a given
// text, ends the connection's session on the server from a second
// connection, as a restart or an operator's kill would, and may write from
// that second connection while the first is gone.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/sqlcommon.h"
#include "base/unisql.h"
#include "tests/support/testsupport.h"

namespace kt {

// A connection's driver table replaced by a copy whose run is the given one
// once armed, and put back when the object goes.
class DriverSwap {
 protected:
  DriverSwap(KSconn *conn, ksrun (*run)(void *, const char *, int, void **))
      : conn_(conn), original_(KSdriver(conn)), table_(*original_) {
    table_.run = run;
  }
  ~DriverSwap() { KSsetdriver(conn_, original_); }
  DriverSwap(const DriverSwap &) = delete;
  DriverSwap &operator=(const DriverSwap &) = delete;
  void arm() { KSsetdriver(conn_, &table_); }

  KSconn *conn_;
  const ksdriver *original_;
  ksdriver table_;
};

class SessionKiller : DriverSwap {
 public:
  // Arms conn: at the nth statement holding text (before it is sent, or after
  // it went through with after set), the session dies and then, from the
  // second connection, meanwhile runs.
  SessionKiller(KSconn *conn, bool postgres) : DriverSwap(conn, &SessionKiller::run), postgres_(postgres) {
    id_ = sessionid(conn, postgres);
    other_ = KSconnect(0);
  }
  ~SessionKiller() {
    current() = nullptr;
    KSfinish(other_);
  }

  void at(const std::string &text, int nth, bool after = false, std::function<void(KSconn *)> meanwhile = nullptr) {
    text_ = text;
    countdown_ = nth;
    after_ = after;
    meanwhile_ = std::move(meanwhile);
    fired_ = false;
    id_ = sessionid(conn_, postgres_);
    current() = this;
    arm();
  }
  bool fired() const { return fired_; }
  KSconn *other() const { return other_; }

  // Ends the session id from the connection by, and waits (bounded) until
  // the server no longer shows it.
  static void kill(KSconn *by, const std::string &id, bool postgres) {
    std::string statement = postgres ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id;
    KSresult *result = KSgettuple(by, statement.c_str());
    if (result != nullptr) KSresultclean(by, result);
    std::string gone = postgres ? "SELECT 1 AS n FROM pg_stat_activity WHERE pid=" + id
                                : "SELECT 1 AS n FROM information_schema.processlist WHERE ID=" + id;
    for (int i = 0; i < 250; i++) {
      KSresult *still = KSgettuple(by, gone.c_str());
      if (still == nullptr) return;
      KSresultclean(by, still);
      usleep(20000);
    }
    ADD_FAILURE() << "session " << id << " still there";
  }
  // Runs work while a child ends the session id once the server shows it busy
  // with a statement holding busy; true when the child did.
  static bool underway(KSconn *conn, bool postgres, const std::string &busy, const std::function<void()> &work) {
    std::string id = sessionid(conn, postgres);
    kt::Child child([&] {
      KSconn *other = KSconnect(1);
      std::string query = postgres ? "SELECT 1 AS n FROM pg_stat_activity WHERE pid=" + id + " AND query LIKE '%" +
                                         busy + "%' AND state='active'"
                                   : "SELECT 1 AS n FROM information_schema.processlist WHERE ID=" + id +
                                         " AND INFO LIKE '%" + busy + "%'";
      for (int i = 0; other != nullptr && i < 500; i++) {
        KSresult *found = KSgettuple(other, query.c_str());
        if (found != nullptr) {
          KSresultclean(other, found);
          kill(other, id, postgres);
          return 0;
        }
        usleep(10000);
      }
      return 1;
    });
    work();
    return child.finish() == 0;
  }
  static std::string sessionid(KSconn *conn, bool postgres) {
    KSresult *result = KSgettuple(conn, postgres ? "SELECT pg_backend_pid() AS id" : "SELECT CONNECTION_ID() AS id");
    std::string id = result != nullptr ? KSgetvalue(result, 0, "id") : "";
    if (result != nullptr) KSresultclean(conn, result);
    return id;
  }

 private:
  static SessionKiller *&current() {
    static SessionKiller *armed = nullptr;
    return armed;
  }
  void fire() {
    fired_ = true;
    kill(other_, id_, postgres_);
    if (meanwhile_) meanwhile_(other_);
  }
  static ksrun run(void *link, const char *statement, int rows, void **result) {
    SessionKiller *self = current();
    bool now = self != nullptr && !self->fired_ && strstr(statement, self->text_.c_str()) != nullptr &&
               --self->countdown_ == 0;
    if (now && !self->after_) self->fire();
    ksrun done = self->original_->run(link, statement, rows, result);
    if (now && self->after_) self->fire();
    return done;
  }

  bool postgres_;
  std::string id_;
  KSconn *other_ = nullptr;
  std::string text_;
  int countdown_ = 0;
  bool after_ = false, fired_ = false;
  std::function<void(KSconn *)> meanwhile_;
};

// A server that refuses a chosen statement, or loses the connection before
// it carries it out or before its answer arrives: the n-th statement holding a given
// text (once per at()), the others going through as usual.
class StatementFault : DriverSwap {
 public:
  enum Kind {
    REFUSED,    // not carried out; the connection stays sound
    LOSTAFTER,  // carried out, then the session ends before the answer
    LOSTBEFORE, // the session ends before the server carries it out
  };
  StatementFault(KSconn *conn, bool postgres) : DriverSwap(conn, &StatementFault::run), postgres_(postgres) {}
  ~StatementFault() {
    current() = nullptr;
    if (other_ != nullptr) KSfinish(other_);
  }

  void at(const std::string &text, int nth, Kind kind = REFUSED) {
    text_ = text;
    countdown_ = nth;
    kind_ = kind;
    fired_ = 0;
    if (kind != REFUSED) {
      id_ = SessionKiller::sessionid(conn_, postgres_);
      if (other_ == nullptr) other_ = KSconnect(0);
    }
    current() = this;
    arm();
  }
  int fired() const { return fired_; }

 private:
  static StatementFault *&current() {
    static StatementFault *armed = nullptr;
    return armed;
  }
  static ksrun run(void *link, const char *statement, int rows, void **result) {
    StatementFault *self = current();
    bool now = self != nullptr && self->countdown_ > 0 && strstr(statement, self->text_.c_str()) != nullptr &&
               --self->countdown_ == 0;
    if (!now) return self->original_->run(link, statement, rows, result);
    self->fired_++;
    if (self->kind_ == REFUSED) return KSRUN_FAILED;
    if (self->kind_ == LOSTBEFORE) {
      SessionKiller::kill(self->other_, self->id_, self->postgres_);
      return KSRUN_LOST;
    }
    ksrun done = self->original_->run(link, statement, rows, result);
    if (done == KSRUN_OK && result != nullptr && *result != nullptr) self->original_->clear(*result);
    if (result != nullptr) *result = nullptr;
    SessionKiller::kill(self->other_, self->id_, self->postgres_);
    return KSRUN_LOST;
  }

  bool postgres_;
  KSconn *other_ = nullptr;
  std::string id_, text_;
  int countdown_ = 0, fired_ = 0;
  Kind kind_ = REFUSED;
};

// Every statement a connection sends to its server, in order, while the
// object lives (the layer's own savepoints, brackets and retries included):
// what a piece of work costs in round trips.
class StatementLog : DriverSwap {
 public:
  explicit StatementLog(KSconn *conn) : DriverSwap(conn, &StatementLog::run) {
    current() = this;
    arm();
  }
  ~StatementLog() { current() = nullptr; }

  const std::vector<std::string> &sent() const { return sent_; }
  void clear() { sent_.clear(); }
  // The statements sent that begin with the word (case ignored).
  std::vector<std::string> starting(const std::string &word) const {
    std::vector<std::string> found;
    for (const std::string &s : sent_)
      if (strncasecmp(s.c_str(), word.c_str(), word.size()) == 0) found.push_back(s);
    return found;
  }

 private:
  static StatementLog *&current() {
    static StatementLog *armed = nullptr;
    return armed;
  }
  static ksrun run(void *link, const char *statement, int rows, void **result) {
    StatementLog *self = current();
    self->sent_.push_back(statement);
    return self->original_->run(link, statement, rows, result);
  }

  std::vector<std::string> sent_;
};

} // namespace kt
