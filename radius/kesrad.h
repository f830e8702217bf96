// Receiving side of the RADIUS channels: every waiting datagram of every
// channel, read without blocking (or after a wait of at most 0.5 s).
#pragma once

#include "radius/unirad.h"

// The records read, or null when no datagram was read. Empty, truncated,
// oversized and malformed datagrams are logged and dropped.
radpck **getmultirad(radchanset *set, int wait);
