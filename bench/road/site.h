// The installation the whole-road benchmarks run on: a catalogue of one
// product whose counter a session never uses up, n subscribers (u0, u1...)
// each its own payer, and the RADIUS terminal 127.0.0.60 of the hunt group
// Bench, started by hand (monitoring 2), never missing within a run.
#pragma once

#include "tests/support/dbfixture.h"

namespace benchsite {

extern const char *const termname;
extern const char *const product;
constexpr const char *hunt = "Bench";

// The rows above in the fresh data base of db.
void installation(kt::TestDb &db, int n);
// The first billing load of every subscriber, which makes its counters as
// the engine's first start of each would (through the KS layer as
// configured).
void firstloads(int n);

} // namespace benchsite
