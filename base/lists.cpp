// Pointer lists (null-terminated arrays) and owned strings.
#include "base/subrou.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/utsname.h>

namespace {

// Manages null-terminated pointer arrays and heap strings, with a null list standing for an empty
// one. Adding may move the array and removing the last entry frees it, so callers must store the
// returned pointer. The functions that free entries use free, so those entries must come from
// malloc or its relatives, as setstr's copies do. Running out of memory ends in crashnow instead
// of a null return.
void **grow(void **list, size_t slots) {
  void **grown = static_cast<void **>(realloc(list, slots * sizeof(void *)));
  if (grown == nullptr) crashnow("subrou: out of memory for a list of %zu entries", slots);
  return grown;
}

} // namespace

size_t arrcountv(void *const *list) {
  size_t n = 0;
  while (list != nullptr && list[n] != nullptr) n++;
  return n;
}

void **arraddv(void **list, void *item) {
  size_t n = arrcountv(list);
  // Two slots beyond the old count: the new item and the terminator. A null item would itself end
  // the list.
  list = grow(list, n + 2);
  list[n] = item;
  list[n + 1] = nullptr;
  return list;
}

void **arraddcntv(void **list, uint32_t *count, void *item) {
  // A new list resets the counter, so it needs no initial value. Later calls trust it instead of
  // scanning, so it must match the list.
  if (list == nullptr) *count = 0;
  list = grow(list, *count + 2);
  list[*count] = item;
  (*count)++;
  list[*count] = nullptr;
  return list;
}

void **arrfreev(void **list) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) free(list[i]);
  free(list);
  return nullptr;
}

void **arrremovev(void **list, size_t index) {
  size_t n = arrcountv(list);
  if (index >= n) return list;
  // Moves the terminator too: with 3 entries and index 1, two pointers move. The removed item is
  // not freed; arrdelstr does that itself beforehand.
  memmove(&list[index], &list[index + 1], (n - index) * sizeof(void *));
  if (n == 1) {
    free(list);
    return nullptr;
  }
  return list;
}

char **arraddstr(char **list, const char *text) { return arradd(list, setstr(nullptr, text)); }

// Removes only the first equal string, even when the list holds duplicates.
char **arrdelstr(char **list, const char *text) {
  if (list == nullptr || text == nullptr) return list;
  for (size_t i = 0; list[i] != nullptr; i++) {
    if (strcmp(list[i], text) == 0) {
      free(list[i]);
      return arrremove(list, i);
    }
  }
  return list;
}

size_t arrcountstr(char *const *list, const char *text) {
  size_t n = 0;
  for (size_t i = 0; list != nullptr && text != nullptr && list[i] != nullptr; i++)
    if (strcmp(list[i], text) == 0) n++;
  return n;
}

char **arrfreestrs(char **list) { return arrfree(list); }

char *setstr(char *buffer, const char *text) {
  if (text == nullptr) text = "";
  size_t len = strlen(text);
  // A given buffer is consumed by realloc, so it must be heap memory, the old pointer is dead
  // afterwards and text must not point into it.
  char *copy = static_cast<char *>(buffer == nullptr ? calloc(len + 2, 1) : realloc(buffer, len + 2));
  if (copy == nullptr) crashnow("subrou:setstr, out of memory (%zu bytes)", len + 2);
  memcpy(copy, text, len + 1);
  copy[len + 1] = '\0';
  return copy;
}

char *dupstr(const char *text) { return text == nullptr ? nullptr : setstr(nullptr, text); }

char *joinname(const char *a, const char *b) {
  if (b == nullptr) return dupstr(a);
  // Room for the dash and the terminator. When b is given, a must not be null; without b the
  // result is a plain copy of a.
  size_t len = strlen(a) + strlen(b) + 2;
  char *joined = static_cast<char *>(malloc(len));
  if (joined == nullptr) crashnow("subrou:joinname, out of memory");
  snprintf(joined, len, "%s-%s", a, b);
  return joined;
}

char *replacechar(char *text, int from, int to) {
  if (text == nullptr) return nullptr;
  for (char *p = text; *p != '\0'; p++)
    if (*p == static_cast<char>(from)) *p = static_cast<char>(to);
  return text;
}

namespace {

// Bytes that would split a word or a line of the channels: the blank, every
// control character and DEL; '%' because it starts a mask; '&' and '+' keep
// the short forms the mail scripts have always read.
bool maskedbyte(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '%' || c == '&' || c == '+'; }

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string maskedword(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (!maskedbyte(c)) {
      out += ch;
    } else if (c == '&') {
      out += "%=";
    } else if (c == '+') {
      out += "%-";
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string unmaskedword(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); i++) {
    if (word[i] != '%' || i + 1 >= word.size()) {
      out += word[i];
    } else if (word[i + 1] == '=') {
      out += '&';
      i++;
    } else if (word[i + 1] == '-') {
      out += '+';
      i++;
    } else if (i + 2 < word.size() && hexdigit(word[i + 1]) >= 0 && hexdigit(word[i + 2]) >= 0) {
      out += static_cast<char>(hexdigit(word[i + 1]) * 16 + hexdigit(word[i + 2]));
      i += 2;
    } else {
      out += word[i]; // not a mask: kept as written
    }
  }
  return out;
}

char *maskword(const char *text) {
  if (text == nullptr) return dupstr("MSK_UKN");
  return dupstr(maskedword(text).c_str());
}

char *unmaskword(const char *word) { return dupstr(unmaskedword(word != nullptr ? word : "").c_str()); }

const char *getdomain() {
  static char domain[200];
  static bool known = false;
  if (!known) {
    struct utsname u;
    // Everything after the first dot of the node name. A name without a dot gives "(none)", and
    // the answer is kept for the life of the process.
    const char *dot = uname(&u) == 0 ? strchr(u.nodename, '.') : nullptr;
    snprintf(domain, sizeof domain, "%s", dot != nullptr ? dot + 1 : "(none)");
    known = true;
  }
  return domain;
}

uint32_t hostaddr(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  struct addrinfo hints, *found = nullptr;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t addr = ntohl(reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return addr;
}
