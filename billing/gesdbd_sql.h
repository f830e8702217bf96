// Helpers of the billing store's statements: the statement formatter and the
// result handle of the KS layer (base/unisql.h), under the names the store
// has always used.
#pragma once

#include "base/unisql.h"
#include "billing/gesdbd.h"

namespace gesdbd {

using ks::Rows;
using ks::sqlf;
using ks::textnum;
using ks::textreal;
using ks::textunum;

} // namespace gesdbd
