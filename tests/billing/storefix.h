// Fixture of the store's second half: a catalogue written to the tables and
// installed as the process-wide lists, payers, contracts in memory, and the
// application date moved to a chosen day.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace kt {

class Store : public DbTest {
 protected:
  void TearDown() override { DbTest::TearDown(); }
  std::string q(const std::string &text) { return KSquote(conn, text.c_str()); }
  // The application clock at noon of that day.
  void today(kdate date) { off_date = datetotime(date) - time(nullptr); }
  void price(const std::string &name, const std::string &params, double cost, const std::string &more = "",
             const std::string &values = "") {
    db->run("INSERT INTO prices (prodname,params,cost" + more + ") VALUES (" + q(name) + "," + q(params) + "," +
            std::to_string(cost) + values + ")");
  }
  // A counter definition serving all day.
  void counter(const std::string &name, const std::string &type, long allowed, const std::string &more = "",
               const std::string &values = "") {
    db->run("INSERT INTO counters (cptname,cptper,allowed" + more + ") VALUES (" + q(name) + "," + q(type) + "," +
            std::to_string(allowed) + values + ")");
    db->run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES (" + q(name) + ",'00:00:00','23:59:59',1)");
  }
  void product(const std::string &name, const std::string &counters = "", char type = 'D') {
    std::string columns, values;
    int i = 1;
    for (size_t at = 0; !counters.empty() && at <= counters.size(); i++) {
      size_t comma = counters.find(',', at);
      if (comma == std::string::npos) comma = counters.size();
      columns += ",cpnts" + std::to_string(i);
      values += "," + q(counters.substr(at, comma - at));
      at = comma + 1;
    }
    db->run("INSERT INTO products (prodname,prodtype" + columns + ") VALUES (" + q(name) + ",'" + type + "'" + values +
            ")");
  }
  // Installs what the catalogue tables hold.
  void install() { installcatalogue(conn); }
  // A user billed to himself with a userbill row.
  void payer(const std::string &id, const std::string &columns = "", const std::string &values = "") {
    db->run("INSERT INTO userreg (userid,billedto,email,langusr) VALUES (" + q(id) + "," + q(id) + "," +
            q(id + "@example.net") + ",'English')");
    db->run("INSERT INTO userbill (userid" + columns + ") VALUES (" + q(id) + values + ")");
  }
  // A contract in memory only.
  static cntrec *memcnt(uint64_t numcnt, const char *product, const char *payer, kdate start, kdate stop) {
    cntrec *cnt = newrec<cntrec>();
    cnt->numcnt = numcnt;
    cnt->product = setstr(nullptr, product);
    cnt->billedto = setstr(nullptr, payer);
    cnt->revend = setstr(nullptr, "");
    cnt->act = setstr(nullptr, "Date");
    cnt->datestart = start;
    cnt->datestop = stop;
    cnt->status = 'C';
    return cnt;
  }
  double num(const std::string &query, const char *column) {
    std::string text = cell(query, column);
    return text == "<none>" || text == "<null>" ? -1e9 : std::stod(text);
  }
};

} // namespace kt
