// The billing chain: from a session's user to its payer, the payer's bill
// record and contracts.
#pragma once

#include <ctime>

#include "base/unisql.h"
#include "records/unises.h"
#include "billing/gesdbd_rec.h"

// The working language of notices and of users without one; "English" until
// a program sets it from its configuration.
extern const char *wrklng;

// That user's billedto ("" for an absent cell), a new copy; null without a
// userreg row.
char *getbilledto(KSconn *conn, const char *userid);
// The payer's bill record from userbill, without contracts; null without a row.
billrec *loaduserbill(KSconn *conn, const char *userid);
// E-mail and language of the session's user into the bill record, its
// maxuser and accdeny into the session.
void getuserinfo(KSconn *conn, billrec *bill, sessrec *sess);
// A contract row without its counters and web items; null without a row.
cntrec *loadcontract(KSconn *conn, uint64_t numcnt);
// The first read of a line's billing chain, one statement: the line user's
// userreg row and, beside it, the userbill row of the same name, which is
// the bill record when the user pays for itself. A failed read counts for
// all it covers (KSfailedreads).
struct linehead {
  linehead(KSconn *conn, const char *uname);
  bool billed() const;       // a userbill row of the user's name is there
  const char *payer() const; // its billedto (borrowed); null without its row
  ks::Rows row;
};
// The payer of the session's user, found through at most ten billedto
// lookups, with its three contracts; null when there is no payer. The
// second form starts from a head already read for the session's user.
billrec *getbillinfo(KSconn *conn, sessrec *sess);
billrec *getbillinfo(KSconn *conn, sessrec *sess, const linehead &head);
// 1 when the contract may be used at that instant (paid, or within its grace
// weeks from its start).
int cntpaidok(const cntrec *cnt, time_t instant);
// Writes the contract numbers of the three slots and the stock back to
// userbill; 1 when the row has them (one lost on its way is sent again once
// the server is back), 0 when the server refused it.
int saveuserbill(KSconn *conn, const billrec *bill);
// Sets accdeny of every user billed to the payer; 1 when it went through.
int allowbilled(KSconn *conn, const char *payer, int value);
cntrec *freecontract(cntrec *cnt);
cntrec **freecontracts(cntrec **slots);
billrec *freeuserbill(billrec *bill);
billinfo *freebillinfo(billinfo *info);
// The engine's full billing load of a line: payer, rotation, stock, save;
// the second form from a head already read for the session's user.
billinfo *loadlinebill(KSconn *conn, sessrec *sess, const char *huntname);
billinfo *loadlinebill(KSconn *conn, sessrec *sess, const char *huntname, const linehead &head);
// The line user's maxuser and accdeny of the head into the session (what a
// billing load sets there).
void headuser(const linehead &head, sessrec *sess);
