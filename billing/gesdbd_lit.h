// A one-letter text value escaped for the server in use.
#pragma once

#include <string>

#include "base/unisql.h"

// KSesc of the letter as a one-character text ("" for the letter 0).
std::string escletter(KSconn *conn, int letter);
