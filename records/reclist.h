// Helpers shared by the record modules.
#pragma once

#include <cstdlib>

// Frees every record of a list with the record's own free routine, then the
// array; returns null like every free routine.
template <class T> T **freerecs(T **list, T *(*freeone)(T *)) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) freeone(list[i]);
  free(list);
  return nullptr;
}

inline const char *orempty(const char *text) { return text != nullptr ? text : ""; }
