// The billing store's shared helpers.
#include "billing/gesdbd.h"
