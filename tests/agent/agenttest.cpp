#include "tests/agent/agenttest.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "base/bascnf.h"
#include "records/reclist.h"
#include "records/uniter.h"

namespace at {

// Process 12345 gets 127.145.83.host: 12345 % 150 is 45, and 12345 / 150 is 82, plus 1. Two
// processes share an address only if their numbers differ by a multiple of 37500.
std::string loopaddr(int host) {
  pid_t pid = getpid();
  return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 250 + 1) + "." +
         std::to_string(host);
}

Radiusd::Radiusd(const std::string &workdir, const std::string &base, const std::string &description)
    : dir_(workdir + "/freeradius") {
  std::string log = dir_ + "/log/radius.log";
  kt::PortPeer server;
  // May run again on another port, so each try makes the configuration anew and clears what the
  // last one left.
  server.start = [&]() -> kt::Child * {
    port_ = rt::freeport();
    std::string input = "acct 127.0.0.1 " + std::to_string(port_) + "\n" + description;
    // A log from an earlier try could already hold the ready line and make this server seem up too
    // soon.
    unlink(log.c_str());
    unlink((dir_ + "/out").c_str());
    kt::Run made = kt::runprog({kt::srcpath("scripts/radiusconf"), dir_, base}, input);
    EXPECT_EQ(made.status, 0) << made.err;
    if (made.status != 0) return nullptr;
    // Ends the earlier server before the next starts; the assignment alone would start the new one
    // first.
    child_.reset();
    child_ = std::make_unique<rt::Child>(
        std::vector<std::string>{"/usr/sbin/freeradius", "-d", dir_, "-n", "radiusd", "-f"}, dir_ + "/out");
    return child_.get();
  };
  server.ready = [&] { return kt::readfile(log).find("Ready to process requests") != std::string::npos; };
  server.output = [&] { return kt::readfile(log) + kt::readfile(dir_ + "/out"); };
  started_ = kt::startonfreeport(server);
  EXPECT_TRUE(started_) << kt::readfile(dir_ + "/out") << kt::readfile(dir_ + "/log/radius.log");
}

Radiusd::~Radiusd() {
  // There is no child when the configuration could not be made.
  if (child_) child_->stop();
}

std::string Radiusd::log() const {
  return kt::readfile(dir_ + "/log/radius.log") + kt::readfile(dir_ + "/log/refused.log");
}

bool Radiusd::acct(const std::string &secret, const std::string &attributes) const {
  // Two retries with a timeout of two seconds each limit how long an unanswered request can hold
  // up a test.
  kt::Run r = kt::runprog(
      {"/usr/bin/radclient", "-r", "2", "-t", "2", "127.0.0.1:" + std::to_string(port_), "acct", secret}, attributes);
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

void AgentTest::SetUp() {
  DbTest::SetUp();
  if (HasFatalFailure()) return;
  appname = "kesent";
  name = "nas" + std::to_string(getpid());
  // The folders must exist before jrlopen below, as the journal lies in data.
  for (const char *folder : {"radius", "data", "kesent"}) kt::makedirs(base() + "/" + folder);
  kt::makedirs(dir / "etc/kesrad");
  for (const char *f : {"dictionary", "dictionary.kestrol"})
    kt::writefile(dir / ("etc/kesrad/" + std::string(f)), kt::readfile(rt::dictdir() + "/" + f));
  setkesenv("RADDIR", "/etc/kesrad");
  snprintf(appid, sizeof appid, "%s-test", name.c_str());
  jrlopen(getcurbase(), "Kesent Starting");
}

void AgentTest::TearDown() {
  tc = closeconnexion(tc);
  if (jrlisopen()) jrlclose("Kesent normal shutdown");
  agentnokill = 0;
  agentsimkill = 0;
  DbTest::TearDown();
}

void AgentTest::addterm(const std::string &termname, const std::string &type, int monitoring, int missing,
                        const std::string &key) {
  db->run("INSERT INTO terminal (termname,termtype,monitoring,mxlines,missing,snmpcode,hunt) VALUES ('" + termname +
          "','" + type + "'," + std::to_string(monitoring) + ",10," + std::to_string(missing) + ",'" + key +
          "','Default')");
}

termconn *AgentTest::open(const std::string &termname) {
  termrec *term = findmyterm(termname.c_str());
  EXPECT_NE(term, nullptr) << termname;
  if (term == nullptr) return nullptr;
  // The context is kept in tc for TearDown to close. A second open() would replace it, and only
  // the last would be closed.
  tc = openconnexion(term);
  freetrm(term);
  return tc;
}

std::string AgentTest::termdir() const { return base() + "/radius/" + tc->termname; }

void AgentTest::ready(const std::string &file) {
  std::string path = termdir() + "/" + file;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  // The kernel stamps files from a finer clock than time() reads: around
  // the turn of a second a file just written can bear the next second, which
  // the pass's clock has not reached yet. The earlier of the two is the
  // write's second.
  time_t stamp = std::min(st.st_mtime, time(nullptr)) - 1;
  struct utimbuf times = {stamp, stamp};
  utime(path.c_str(), &times);
  // lastscan is in application time, so both offsets are added. It is only ever lowered, which
  // keeps files readied before within the window.
  time_t seen = stamp + off_time + off_date;
  if (tc->lastscan > seen) tc->lastscan = seen;
}

std::vector<Report> AgentTest::reports(bool take) {
  std::vector<Report> rows;
  KSresult *result = KSgettuple(conn, "SELECT * FROM detected ORDER BY lastupd, uniqid");
  for (int i = 0; result != nullptr && i < KSntuples(result); i++) {
    auto text = [&](const char *column) {
      const char *v = KSgetvalue(result, i, column);
      return std::string(v != nullptr ? v : "");
    };
    rows.push_back({atoi(text("etat").c_str()), text("uniqid"), text("uname"), text("ipnum"),
                    strtoull(text("carin").c_str(), nullptr, 10), strtoull(text("carout").c_str(), nullptr, 10)});
  }
  if (result != nullptr) KSresultclean(conn, result);
  // Emptying the table makes the next call show only what later passes reported.
  if (take) db->run("DELETE FROM detected");
  return rows;
}

std::string AgentTest::condition(const std::string &user, const std::string &id) {
  std::string j = journal();
  std::string head = "Disconnect report uniqid=<" + user + "," + id + "> condition (";
  // The search runs from the end because the same order can be reported more than once.
  size_t at = j.rfind(head);
  if (at == std::string::npos) return "<none>";
  at += head.size();
  // The end is the bracket before the line break, so brackets inside the condition are kept.
  return j.substr(at, j.find(")\n", at) - at);
}

std::string AgentTest::disconnect(const std::string &order, const std::string &user, const std::string &id) {
  const std::string head = "Disconnect report uniqid=<" + user + "," + id + "> condition (";
  auto reports = [&] {
    std::string j = journal();
    size_t n = 0;
    for (size_t at = j.find(head); at != std::string::npos; at = j.find(head, at + 1)) n++;
    return n;
  };
  size_t before = reports();
  doaction(tc, order.c_str());
  for (int i = 0; i < 1200 && reports() == before; i++) {
    pass();
    usleep(50000);
  }
  return condition(user, id);
}

void AgentTest::writeconf(bool ownport) {
  std::string host = orempty(getkesenv("SQLHOST")), port = sqlport();
  if (ownport) {
    // A port of its own, so that locks named by SQLPORT (roviri's) meet no
    // other test's; PostgreSQL's socket is reached under that number.
    int number = 20000 + (getpid() * 7) % 40000;
    while (kt::exists(base() + "/run/lock/LCK.roviri2-" + std::to_string(number))) number++;
    port = std::to_string(number);
    if (pg()) {
      host = base() + "/sock";
      kt::makedirs(host);
      std::string real =
          std::string(orempty(getenv("KESTROL_TEST_PGHOST"))) + "/.s.PGSQL." + orempty(getenv("KESTROL_TEST_PGPORT"));
      EXPECT_EQ(symlink(real.c_str(), (host + "/.s.PGSQL." + port).c_str()), 0);
      setkesenv("SQLHOST", host.c_str());
    }
    setkesenv("SQLPORT", port.c_str());
  }
  std::string text = "SQLBASE=" + db->server() + "\nSQLNAME=" + getkesenv("SQLNAME") + "\nRADDIR=/etc/kesrad\n";
  if (pg()) text += "SQLHOST=" + host + "\n";
  if (pg() || ownport) text += "SQLPORT=" + port + "\n";
  kt::writefile(base() + "/conf/kestrol.conf", text);
  lockfile = base() + "/run/lock/LCK.kesent-" + name + "-" + sqlport();
}

std::string AgentTest::sqlport() {
  const char *port = getkesenv("SQLPORT");
  return port != nullptr ? port : "1610";
}

std::string AgentTest::agentjournal() { return agentjournal(apptime()); }

std::string AgentTest::agentjournal(time_t at) {
  return kt::readfile(base() + "/data/kesent-" + name + "-" + sqlport() + "-" + std::to_string(localdate(at)) + ".jrl");
}

std::string AgentTest::marker() { return base() + "/kesent/LCK-" + name; }

std::string AgentTest::taken() {
  std::string text;
  // Gives for example "a-live:1 c-interim:2", and empties the table through reports().
  for (const Report &r : reports()) text += (text.empty() ? "" : " ") + r.uniqid + ":" + std::to_string(r.etat);
  return text;
}

std::string AgentTest::journal() {
  std::string path = base() + "/data/kesent-" + appid + "-" + std::to_string(localdate(apptime())) + ".jrl";
  return kt::readfile(path);
}

} // namespace at
