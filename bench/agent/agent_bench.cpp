// The agent's check pass at scale: a scan pass over a terminal folder of
// 10 000 and 100 000 accounting files of which 100 changed (the folder
// listed, as polled, against the files the change notifications named),
// the first pass merging 5 000 to 20 000 live sessions (its cost must grow
// linearly), 1 000 reports written in one locked transaction against the
// same INSERTs sent one by one, the round trips per report of a pass's
// reports (one by one in a locked bracket against one multi-row INSERT), and
// a lone request's delay from its file to table detected (the cycle polling
// against the cycle woken by the notifications), on the private test servers
// of scripts/testdb.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "base/sqlcommon.h"

#include "agent/modusr.h"
#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

// Odd, so that median has a true middle value. It is also the length of each perfile series, which
// the growth loop indexes by round.
constexpr int kRounds = 7;

// Times one call on the steady clock, which changes of the system time don't disturb. The result
// is in seconds, so callers scale it: 1000 for ms, 1e6 for us.
double seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's series in round order; firstpasses still pairs its
// series by round after printing them. Seven values give index 3, the fourth smallest. The series
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median and spread (lowest and highest) of a series.
void printseries(const char *what, const std::vector<double> &v) {
  printf("%s: median %.3f (%.3f .. %.3f)\n", what, median(v), *std::min_element(v.begin(), v.end()),
         *std::max_element(v.begin(), v.end()));
}

// A terminal folder of n Start records, all modified at instant old.
std::string makefolder(const kt::TempDir &dir, const std::string &term, int n, time_t old) {
  // The folder hangs under the current base directory, so setbasedir must have run before.
  std::string folder = std::string(getcurbase()) + "/radius/" + term;
  kt::makedirs(folder);
  for (int i = 0; i < n; i++) {
    std::string id = "s" + std::to_string(i);
    std::string path = folder + "/" + id;
    kt::writefile(path, "Sat Dec 19 05:41:53 2026\n\tAcct-Status-Type = Start\n\tUser-Name = \"u" + std::to_string(i) +
                            "\"\n\tAcct-Session-Id = \"" + id + "\"\n\tFramed-IP-Address = 10.0.0.1\n\tNAS-Port = 1\n");
    struct utimbuf t = {old, old};
    utime(path.c_str(), &t);
  }
  (void)dir;
  return folder;
}

termconn *newconn(const std::string &term) {
  termconn *tc = newrec<termconn>();
  tc->termname = dupstr(term.c_str());
  tc->termnum = 1;
  setagentdrivers();
  tc->driver = findnasdriver(nasspecy("Nortel_Shasta"));
  tc->firstlist = 1;
  return tc;
}

void freeconn(termconn *tc) {
  freesesslist(tc->sessions);
  freeacctstate(tc->acct);
  free(tc->termname);
  free(tc);
}

// Each round changes 100 files and runs the pass of a polled agent and of a
// watched one (which goes first alternates).
void scanpasses(const kt::TempDir &dir) {
  time_t old = time(nullptr) - 100000;
  for (int n : {10000, 100000}) {
    std::string term = "scan" + std::to_string(n);
    std::string folder = makefolder(dir, term, n, old);
    termconn *polled = newconn(term), *watched = newconn(term);
    acctwatching = 0;
    loaduserlog(polled); // the first passes
    acctwatching = 1;
    loaduserlog(watched);
    std::vector<double> listed, named, ratio;
    for (int r = 0; r < kRounds; r++) {
      time_t changed = old + 10 + r;
      for (int i = 0; i < 100; i++) {
        struct utimbuf t = {changed, changed};
        utime((folder + "/s" + std::to_string((r * 100 + i) * 7 % n)).c_str(), &t);
      }
      double a = 0, b = 0;
      for (int side = 0; side < 2; side++) {
        bool watch = (side + r) % 2 == 0;
        termconn *tc = watch ? watched : polled;
        acctwatching = watch ? 1 : 0;
        tc->lastscan = changed;
        (watch ? b : a) = seconds([&] { loaduserlog(tc); }) * 1000;
      }
      listed.push_back(a);
      named.push_back(b);
      ratio.push_back(b / a);
    }
    acctwatching = 1;
    printseries(("scan pass, " + std::to_string(n) + " files, 100 changed, folder listed (ms)").c_str(), listed);
    printseries(("scan pass, " + std::to_string(n) + " files, 100 changed, named by notifications (ms)").c_str(),
                named);
    printseries(("scan pass, " + std::to_string(n) + " files, named / listed").c_str(), ratio);
    freeconn(polled);
    freeconn(watched);
  }
}

void firstpasses(const kt::TempDir &dir) {
  time_t old = time(nullptr) - 100000;
  std::vector<int> sizes = {5000, 10000, 20000};
  std::vector<std::vector<double>> perfile(sizes.size());
  for (size_t s = 0; s < sizes.size(); s++) makefolder(dir, "first" + std::to_string(sizes[s]), sizes[s], old);
  // The sizes take turns within each round, so a slow drift of the machine touches them alike and
  // the ratio below compares neighbouring runs. A new termconn each time makes every run a first
  // pass again.
  for (int r = 0; r < kRounds; r++)
    for (size_t s = 0; s < sizes.size(); s++) {
      termconn *tc = newconn("first" + std::to_string(sizes[s]));
      perfile[s].push_back(seconds([&] { loaduserlog(tc); }) * 1e6 / sizes[s]);
      freeconn(tc);
    }
  for (size_t s = 0; s < sizes.size(); s++)
    printseries(("first pass, " + std::to_string(sizes[s]) + " live files (us per file)").c_str(), perfile[s]);
  std::vector<double> growth;
  // Four times the files at linear cost leave the cost per file unchanged; at quadratic cost the
  // total grows 16 times, so the cost per file 4 times.
  for (int r = 0; r < kRounds; r++) growth.push_back(perfile[2][size_t(r)] / perfile[0][size_t(r)]);
  printseries("first pass, cost per file at 20000 / at 5000 (1 is linear, 4 quadratic)", growth);
}

// A server's data base with the schema, the KS layer pointed at it.
struct BenchDb {
  explicit BenchDb(const std::string &server) : db(server) {
    db.loadschema();
    db.configure(dir.path());
  }
  kt::TestDb db;
  kt::TempDir dir;
};

void reports(const std::string &server) {
  BenchDb bench(server);
  kt::TestDb &db = bench.db;
  KSconn *conn = db.connect();
  std::vector<sessrec *> list;
  std::vector<std::string> inserts;
  for (int i = 0; i < 1000; i++) {
    sessrec *s = newsess();
    s->termnum = 1;
    s->etat = 1;
    s->uniqid = dupstr(("s" + std::to_string(i)).c_str());
    s->uname = dupstr(("u" + std::to_string(i)).c_str());
    list.push_back(s);
    inserts.push_back("INSERT INTO detected "
                      "(lastupd,termnum,port,etat,mesure,uniqid,uname,ptype,nptid,ipnum,CLI,carout,carin,evtime,"
                      "sessstart) VALUES (NOW(),1,0,1,0,'s" +
                      std::to_string(i) + "','u" + std::to_string(i) + "',NULL,NULL,NULL,NULL,0,0,0,0)");
  }
  list.push_back(nullptr);
  std::vector<double> ratio;
  for (int r = 0; r < kRounds; r++) {
    double locked = seconds([&] { adddetected(conn, list.data()); });
    KSpurge(conn, "detected");
    double bare = seconds([&] {
      for (const std::string &q : inserts) KSaction(conn, q.c_str());
    });
    KSpurge(conn, "detected");
    ratio.push_back(locked / bare);
  }
  printseries((server + ", 1000 reports in one locked transaction / the same INSERTs one by one").c_str(), ratio);
  for (sessrec *s : list) freesess(s);
  KSfinish(conn);
  freekesenv();
}

// Counts the statements a connection sends (each one round trip).
long sent = 0;
const ksdriver *counted = nullptr;
ksrun countrun(void *link, const char *statement, int rows, void **result) {
  sent++;
  return counted->run(link, statement, rows, result);
}

sessrec *report(int i) {
  sessrec *s = newsess();
  s->termnum = 1;
  s->etat = 1;
  s->uniqid = dupstr(("s" + std::to_string(i)).c_str());
  s->uname = dupstr(("u" + std::to_string(i)).c_str());
  return s;
}

// Round trips per report of a pass of n reports: the locked bracket of
// single-row INSERTs (savepoints on PostgreSQL) against one multi-row INSERT.
void roundtrips(const std::string &server) {
  BenchDb bench(server);
  kt::TestDb &db = bench.db;
  KSconn *conn = db.connect();
  counted = KSdriver(conn);
  ksdriver table = *counted;
  table.run = countrun;
  KSsetdriver(conn, &table);
  for (int n : {1, 10, 100}) {
    std::vector<sessrec *> list;
    for (int i = 0; i < n; i++) list.push_back(report(i));
    list.push_back(nullptr);
    sent = 0;
    adddetected(conn, list.data());
    double bracket = double(sent) / n;
    KSpurge(conn, "detected");
    sent = 0;
    size_t written = 0;
    insertdetected(conn, list.data(), &written);
    double multirow = double(sent) / n;
    KSpurge(conn, "detected");
    printf("%s, a pass of %d reports: %.2f round trips per report one by one in a locked bracket, %.2f in one "
           "multi-row INSERT\n",
           server.c_str(), n, bracket, multirow);
    for (sessrec *s : list) freesess(s);
  }
  KSsetdriver(conn, counted);
  KSfinish(conn);
  freekesenv();
}

// A lone Start written at a random instant, and the time until its row is
// in detected, with the agent's cycle (wait, pass) in a thread: polled as
// before, and woken by the notifications; the sides alternate.
void lonedelay(const std::string &server) {
  BenchDb bench(server);
  kt::TestDb &db = bench.db;
  KSconn *look = db.connect();
  kt::makedirs(std::string(getcurbase()) + "/data"); // the journal's
  jrlopen(getcurbase(), "agent_bench");
  std::mt19937 random(7);
  std::vector<double> delays[2];
  for (int r = 0; r < kRounds; r++)
    for (int side = 0; side < 2; side++) {
      bool watch = (side + r) % 2 == 0;
      acctwatching = watch ? 1 : 0;
      std::string term = "lone" + std::to_string(r) + (watch ? "w" : "p");
      std::string folder = std::string(getcurbase()) + "/radius/" + term;
      kt::makedirs(folder);
      termconn *tc = newconn(term);
      tc->conn = db.connect();
      tc->missing = 300;
      checkconnexion(tc); // the first pass
      std::atomic<bool> stop{false};
      std::thread cycle([&] {
        while (!stop) {
          waitnextpass(tc);
          checkconnexion(tc);
        }
      });
      usleep(useconds_t(200000 + random() % 1000000));
      std::string id = "e" + term;
      auto start = std::chrono::steady_clock::now();
      kt::writefile(folder + "/" + id, "Mon Jan  4 01:00:00 2027\n\tAcct-Status-Type = Start\n\tUser-Name = \"u\"\n"
                                       "\tAcct-Session-Id = \"" +
                                           id + "\"\n\tNAS-Port = 1\n\n");
      std::string query = "SELECT uniqid FROM detected WHERE uniqid='" + id + "'";
      for (;;) {
        KSresult *got = KSgettuple(look, query.c_str());
        if (got != nullptr) {
          KSresultclean(look, got);
          break;
        }
        usleep(2000);
      }
      delays[watch ? 1 : 0].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      stop = true;
      kt::writefile(folder + "/nudge", ""); // ends a watched wait
      cycle.join();
      KSfinish(tc->conn);
      freeconn(tc);
    }
  acctwatching = 1;
  printseries((server + ", a lone Start to detected, polled (s)").c_str(), delays[0]);
  printseries((server + ", a lone Start to detected, woken by the notifications (s)").c_str(), delays[1]);
  jrlclose("agent_bench done");
  KSfinish(look);
  freekesenv();
}

} // namespace

int main() {
  try {
    kt::TempDir dir;
    setbasedir(APPDIR, dir.path().c_str());
    scanpasses(dir);
    firstpasses(dir);
    clearbase();
    for (const char *server : {"postgres", "mysql"}) {
      reports(server);
      roundtrips(server);
      lonedelay(server);
    }
  } catch (const std::exception &e) {
    fprintf(stderr, "agent_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
