// A one-letter text value escaped for the server in use.
#include "billing/gesdbd_lit.h"

std::string escletter(KSconn *conn, int letter) {
  char text[2] = {static_cast<char>(letter), '\0'};
  return KSesc(conn, text);
}
