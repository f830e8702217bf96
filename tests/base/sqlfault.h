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
#include <unistd.h>

#include "base/sqlcommon.h"
#include "base/unisql.h"
#include "tests/support/testsupport.h"

namespace kt {

class SessionKiller {
public:
  // Arms conn: at the nth statement holding text (before it is sent, or after
  // it went through with after set), the session dies and then, from the
  // second connection, meanwhile runs.
  SessionKiller(KSconn *conn, bool postgres) : conn_(conn), postgres_(postgres) {
    id_ = sessionid(conn, postgres);
    other_ = KSconnect(0);
    original_ = KSdriver(conn);
    table_ = *original_;
    table_.run = &SessionKiller::run;
  }
  ~SessionKiller() {
    KSsetdriver(conn_, original_);
    current() = nullptr;
    KSfinish(other_);
  }
  SessionKiller(const SessionKiller &) = delete;
  SessionKiller &operator=(const SessionKiller &) = delete;

  void at(const std::string &text, int nth, bool after = false, std::function<void(KSconn *)> meanwhile = nullptr) {
    text_ = text;
    countdown_ = nth;
    after_ = after;
    meanwhile_ = std::move(meanwhile);
    fired_ = false;
    id_ = sessionid(conn_, postgres_);
    current() = this;
    KSsetdriver(conn_, &table_);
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

  KSconn *conn_;
  bool postgres_;
  std::string id_;
  KSconn *other_ = nullptr;
  const ksdriver *original_ = nullptr;
  ksdriver table_{};
  std::string text_;
  int countdown_ = 0;
  bool after_ = false, fired_ = false;
  std::function<void(KSconn *)> meanwhile_;
};

} // namespace kt
