// Helpers of the agent's tests: FreeRADIUS on loopback with the shipped
// configuration, accounting packets through radclient, and a fixture that
// gives an agent's connection context on a fresh data base.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "agent/modusr.h"
#include "tests/radius/radtest.h"
#include "tests/support/dbfixture.h"

namespace at {

// A loopback address of this test process (127.<a>.<b>.<host>), so that
// listeners on the fixed Disconnect-Request port never meet another test's.
std::string loopaddr(int host);

// FreeRADIUS running the configuration that scripts/radiusconf makes from
// etc/freeradius, with the records under base; stopped when it goes.
class Radiusd {
 public:
  // description: the lines of scripts/radiusconf after the accounting
  // listener, which is added on 127.0.0.1 and a free port.
  Radiusd(const std::string &workdir, const std::string &base, const std::string &description);
  ~Radiusd();
  int port() const { return port_; }
  bool started() const { return started_; }
  std::string log() const; // radius.log and refused.log
  // Sends one accounting request ("Name = value" lines) with radclient from
  // 127.0.0.1; true when it was answered.
  bool acct(const std::string &secret, const std::string &attributes) const;

 private:
  std::string dir_;
  int port_ = 0;
  bool started_ = false;
  std::unique_ptr<rt::Child> child_;
};

// One detected row.
struct Report {
  int etat;
  std::string uniqid, uname, ipnum;
  unsigned long long carin, carout;
};

// A fresh data base with the schema, the base directory of an agent (radius,
// data, kesent folders, the shipped dictionary) and its journal open.
class AgentTest : public kt::DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A row of table terminal.
  void addterm(const std::string &name, const std::string &type, int monitoring = 1, int missing = 300,
               const std::string &key = "s3cret");
  // The connection context of a terminal added before.
  termconn *open(const std::string &name);
  std::string termdir() const; // <base>/radius/<name of the open terminal>
  // Makes the last write of a file of the terminal's folder count for the
  // next scan without waiting for the second to pass: its modification time
  // goes one second before the write's (a stamp ahead of the clock counts
  // as the clock's second) and the scan window starts no later than that.
  void ready(const std::string &file);
  void pass() { checkconnexion(tc); }
  std::vector<Report> reports(bool take = true); // detected rows in insertion order
  std::string taken();                           // "uniqid:etat ..." of the rows, taken
  std::string journal();                         // the journal text so far
  // The condition of the last disconnect report of that order, "<none>".
  std::string condition(const std::string &user, const std::string &id);
  // Gives the order, then runs passes until its disconnect report is
  // journaled (a RADIUS disconnect reports with its answer; bounded); the
  // report's condition.
  std::string disconnect(const std::string &order, const std::string &user, const std::string &id);
  // The configuration file of a kesent program on this data base, and what
  // the agent of the terminal name makes from it; with ownport, under a
  // SQLPORT of this test alone.
  void writeconf(bool ownport = false);
  std::string agentjournal(); // its journal text so far
  // The journal of the application day of at: an agent on a shifted clock
  // (-H, -D) names its journal by that day.
  std::string agentjournal(time_t at);
  std::string marker();  // its marker link
  std::string lockfile;  // its lock file
  std::string sqlport(); // SQLPORT as the agent reads it

  termconn *tc = nullptr;
  std::string name; // a terminal name of this test process
};

} // namespace at
