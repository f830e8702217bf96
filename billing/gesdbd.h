// The contract and billing store: the SQL statements on subscribers,
// contracts, counters, invoices, the catalogue, the on-line tables, the
// message queues and the administrative tables, and the records they fill.
// Each area has its own header; this one includes them all.
#pragma once

#include "billing/gesdbd_rec.h"
#include "billing/gesdbd_online.h"
#include "billing/gesdbd_msg.h"
#include "billing/gesdbd_cat.h"
#include "billing/gesdbd_bill.h"
#include "billing/gesdbd_roll.h"
#include "billing/gesdbd_inv.h"
#include "billing/gesdbd_cpt.h"
#include "billing/gesdbd_reason.h"
#include "billing/gesdbd_web.h"
#include "billing/gesdbd_voip.h"
#include "billing/gesdbd_admin.h"
#include "billing/gesdbd_term.h"
