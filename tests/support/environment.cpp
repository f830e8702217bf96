// The runtime's globals saved before every test and put back after it, so
// that no test leaves its level, flags, clock, names, configuration,
// data-base type or catalogue to the next one. Linked into every test binary
// (kestrol_test) as an object, so that its registration always runs.
#include <gtest/gtest.h>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/unisql.h"
#include "records/unidia.h"

namespace {

class RuntimeGlobals : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override {
    debug_ = debug;
    foreground_ = foreground;
    verbose_ = verbose;
    dbgext_ = dbgext;
    appname_ = appname;
    logfacility_ = logfacility;
    logsink_ = logsink;
    syslogwrite_ = syslogwrite;
    off_time_ = off_time;
    off_date_ = off_date;
    systemclock_ = systemclock;
    kesenv_ = kesenv;
    sqltype_ = sqltype;
    cptdefs_ = getcptdefs();
    prdias_ = getprdias();
    prices_ = getprices();
  }

  void OnTestEnd(const testing::TestInfo &) override {
    debug = debug_;
    foreground = foreground_;
    verbose = verbose_;
    dbgext = dbgext_;
    appname = appname_;
    logfacility = logfacility_;
    logsink = logsink_;
    syslogwrite = syslogwrite_;
    off_time = off_time_;
    off_date = off_date_;
    systemclock = systemclock_;
    sqltype = sqltype_;
    // What a test installed and left is freed; what was there before comes back.
    if (kesenv != kesenv_) freekesenv();
    kesenv = kesenv_;
    if (getprices() != prices_) freeprices(getprices());
    setprices(prices_);
    if (getprdias() != prdias_) freeprdias(getprdias()); // before the definitions
    setprdias(prdias_);
    if (getcptdefs() != cptdefs_) freecpts(getcptdefs());
    setcptdefs(cptdefs_);
  }

  int debug_ = 0, foreground_ = 0, verbose_ = 0, dbgext_ = 0, logfacility_ = 0, sqltype_ = 0;
  const char *appname_ = nullptr;
  void (*logsink_)(int, const char *) = nullptr;
  void (*syslogwrite_)(int, const char *) = nullptr;
  int64_t off_time_ = 0, off_date_ = 0;
  time_t (*systemclock_)() = nullptr;
  char **kesenv_ = nullptr;
  cptrec **cptdefs_ = nullptr;
  prodrec **prdias_ = nullptr;
  pricerec **prices_ = nullptr;
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RuntimeGlobals);
  return true;
}();

} // namespace
