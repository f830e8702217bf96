// Data bases for the tests: every test gets a fresh data base on the private
// PostgreSQL and MariaDB servers that scripts/testdb starts, and drops it at
// its end. The servers are found through the environment:
//   KESTROL_TEST_PGHOST  PostgreSQL socket directory
//   KESTROL_TEST_PGPORT  its port (the socket's number)
//   KESTROL_TEST_MYSOCK  MariaDB socket path
// Without them, or when a server does not answer, the test fails and says so.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unisql.h"
#include "tests/support/testsupport.h"

namespace kt {

// One fresh data base on one server ("postgres" or "mysql"), dropped when the
// object goes. Throws std::runtime_error when the server cannot be reached.
class TestDb {
 public:
  explicit TestDb(const std::string &server);
  ~TestDb();
  TestDb(const TestDb &) = delete;
  TestDb &operator=(const TestDb &) = delete;

  bool postgres() const { return server_ == "postgres"; }
  const std::string &server() const { return server_; }
  const std::string &name() const { return name_; }
  // Runs SQL text (several statements allowed) on the data base, bypassing
  // the KS layer; throws with the server's message on failure.
  void run(const std::string &sql);
  // Runs a file of the source tree, e.g. "sql/postgres/schema.sql".
  void load(const std::string &relative);
  // The schema of this server.
  void loadschema();
  // Points the KS layer at this data base: base directory under prefix (with
  // dbm/mysql.sock leading to the MariaDB server), the SQL keys of the
  // configuration, and KSsetbase.
  void configure(const std::string &prefix) const;
  // A connection of the KS layer, once configured; the caller closes it
  // (KSfinish). Throws std::runtime_error when the layer cannot connect.
  KSconn *connect() const;

 private:
  std::string server_, name_;
};

// Servers of one test's own (scripts/testdb start), for tests that stop or
// restart them; while the object lives the environment leads TestDb to them,
// and its end stops them and gives the shared servers back.
class PrivateServers {
 public:
  PrivateServers(); // throws std::runtime_error when they do not start
  ~PrivateServers();
  PrivateServers(const PrivateServers &) = delete;
  PrivateServers &operator=(const PrivateServers &) = delete;
  bool restart(); // stops both and starts them again on the same data
  bool halt();    // stops both

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Fixture for the tests that run on both servers: a fresh data base with the
// schema loaded, the layer configured for it and a connection open.
class DbTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool pg() const { return db->postgres(); }
  std::string base() const; // the base directory
  // First cell of column in the result of query, "<none>" without a row and
  // "<null>" for SQL NULL.
  std::string cell(const std::string &query, const char *column);
  int count(const std::string &table, const std::string &where = "");
  // The server refuses (an error, as a constraint would) every verb
  // ("INSERT", "UPDATE" or "DELETE") on table of a row that meets condition
  // (on NEW or OLD), until allow(table). One refusal a table at a time.
  void refuse(const std::string &table, const std::string &verb, const std::string &condition);
  void allow(const std::string &table);
  // The server refuses the rows of table that fail check (a CHECK
  // constraint) until allowrows(table); with no check, table cannot be read
  // at all until allowrows(table, true). One constraint a table at a time.
  void refuserows(const std::string &table, const std::string &check = "");
  void allowrows(const std::string &table, bool unread = false);

  std::unique_ptr<TestDb> db;
  TempDir dir;
  KSconn *conn = nullptr;
};

// The layer's literals of an instant and of a duration, as strings.
std::string instantlit(time_t instant);
std::string durationlit(long seconds);

std::string servername(const ::testing::TestParamInfo<std::string> &info);

} // namespace kt

// INSTANTIATE_TEST_SUITE_P(Servers, Suite, KT_SERVERS, kt::servername);
#define KT_SERVERS ::testing::Values(std::string("postgres"), std::string("mysql"))
