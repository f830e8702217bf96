// The action processor's test fixture: a data base, a base directory whose
// conf/shell holds recording site scripts, and a load average file.
#pragma once

#include <string>
#include <vector>

#include "actions/ksaction.h"
#include "tests/support/dbfixture.h"

namespace kt {

class ActTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A recording site script conf/shell/<name>: each run writes its arguments
  // (one a line), a line "--" and its standard input to rec/<name>.<pid>.
  void recorder(const char *name);
  // conf/shell/getcontract.sh, printing text exactly.
  void contractscript(const std::string &text);
  void setload(const char *load);
  // What the runs of the recorder name wrote, sorted by content.
  std::vector<std::string> records(const char *name);
  // Waits (bounded) until the recorder name has written n records.
  bool recorded(const char *name, size_t n);
  // Posts a message to destin.
  void post(int destin, int action, const std::string &text);
  // Reaps the mail children until every slot is free (bounded).
  bool slotsfree();

  std::string rec;      // folder of the records
  std::string loadfile; // what actload reads
};

} // namespace kt
