// The agent's check pass at scale: a scan pass over a terminal folder of
// 10 000 and 100 000 accounting files of which 100 changed, the first pass
// merging 5 000 to 20 000 live sessions (its cost must grow linearly), and
// 1 000 reports written in one locked transaction against the same INSERTs
// sent one by one, on the private test servers of scripts/testdb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "agent/modusr.h"
#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

constexpr int kRounds = 7;

double seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

void scanpasses(const kt::TempDir &dir) {
  time_t old = time(nullptr) - 100000;
  for (int n : {10000, 100000}) {
    std::string term = "scan" + std::to_string(n);
    std::string folder = makefolder(dir, term, n, old);
    termconn *tc = newconn(term);
    loaduserlog(tc); // the first pass
    std::vector<double> times;
    for (int r = 0; r < kRounds; r++) {
      time_t changed = old + 10 + r;
      for (int i = 0; i < 100; i++) {
        struct utimbuf t = {changed, changed};
        utime((folder + "/s" + std::to_string((r * 100 + i) * 7 % n)).c_str(), &t);
      }
      tc->lastscan = changed;
      times.push_back(seconds([&] { loaduserlog(tc); }) * 1000);
    }
    printseries(("scan pass, " + std::to_string(n) + " files, 100 changed (ms)").c_str(), times);
    freeconn(tc);
  }
}

void firstpasses(const kt::TempDir &dir) {
  time_t old = time(nullptr) - 100000;
  std::vector<int> sizes = {5000, 10000, 20000};
  std::vector<std::vector<double>> perfile(sizes.size());
  for (size_t s = 0; s < sizes.size(); s++) makefolder(dir, "first" + std::to_string(sizes[s]), sizes[s], old);
  for (int r = 0; r < kRounds; r++)
    for (size_t s = 0; s < sizes.size(); s++) {
      termconn *tc = newconn("first" + std::to_string(sizes[s]));
      perfile[s].push_back(seconds([&] { loaduserlog(tc); }) * 1e6 / sizes[s]);
      freeconn(tc);
    }
  for (size_t s = 0; s < sizes.size(); s++)
    printseries(("first pass, " + std::to_string(sizes[s]) + " live files (us per file)").c_str(), perfile[s]);
  std::vector<double> growth;
  for (int r = 0; r < kRounds; r++) growth.push_back(perfile[2][size_t(r)] / perfile[0][size_t(r)]);
  printseries("first pass, cost per file at 20000 / at 5000 (1 is linear, 4 quadratic)", growth);
}

void reports(const std::string &server) {
  kt::TestDb db(server);
  db.loadschema();
  kt::TempDir dir;
  db.configure(dir.path());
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

} // namespace

int main() {
  try {
    kt::TempDir dir;
    setbasedir(APPDIR, dir.path().c_str());
    scanpasses(dir);
    firstpasses(dir);
    clearbase();
    for (const char *server : {"postgres", "mysql"}) reports(server);
  } catch (const std::exception &e) {
    fprintf(stderr, "agent_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
