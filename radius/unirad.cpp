// RADIUS packet codec and MD5 authenticators (module unirad).
#include "base/subrou.h"
#include "radius/unirad.h"
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <openssl/evp.h>
#include <string>
#include <strings.h>

namespace {

uint32_t getbe32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void putbe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
size_t getlength(const uint8_t *packet) { return (size_t(packet[2]) << 8) | packet[3]; }
void setlength(uint8_t *packet, size_t length) {
  packet[2] = uint8_t(length >> 8);
  packet[3] = uint8_t(length);
}

// One MD5 context per thread, reinitialised for each digest, and the digest
// fetched once: making and fetching them per packet cost more than the digest.
struct md5holder {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~md5holder() { EVP_MD_CTX_free(ctx); }
};

struct md5ctx {
  EVP_MD_CTX *ctx;
  md5ctx() {
    static EVP_MD *md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    thread_local md5holder holder;
    ctx = holder.ctx;
    if (md5 == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md5, nullptr) != 1)
      crashnow("unirad: MD5 unavailable");
  }
  md5ctx(const md5ctx &) = delete;
  md5ctx &operator=(const md5ctx &) = delete;
  void add(const void *data, size_t length) {
    if (length > 0 && EVP_DigestUpdate(ctx, data, length) != 1) crashnow("unirad: MD5 update failed");
  }
  void end(uint8_t out[16]) {
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx, out, &n) != 1 || n != 16) crashnow("unirad: MD5 final failed");
  }
};

std::string vectortext(const uint8_t v[16]) {
  char text[16 * 4 + 1];
  size_t at = 0;
  for (int i = 0; i < 16; i++) at += snprintf(text + at, sizeof text - at, i == 0 ? "%3x" : ".%3x", v[i]);
  return text;
}

// The leading decimal digits of a text (0 when there are none); false when
// they are past 32 bits.
bool leadingnumber(const char *text, uint32_t *out) {
  uint64_t number = 0;
  for (const char *p = text; isdigit(static_cast<unsigned char>(*p)); p++) {
    number = number * 10 + uint64_t(*p - '0');
    if (number > UINT32_MAX) return false;
  }
  *out = uint32_t(number);
  return true;
}

// A VALUE name of the attribute (ignoring case), else the leading digits.
bool integervalue(const char *text, radvalue *const *values, uint32_t *out) {
  for (radvalue *const *v = values; v != nullptr && *v != nullptr; v++) {
    if (strcasecmp((*v)->name, text) == 0) {
      *out = (*v)->number;
      return true;
    }
  }
  return leadingnumber(text, out);
}

bool isutc(const char *zone) {
  return strcasecmp(zone, "UTC") == 0 || strcasecmp(zone, "GMT") == 0 || strcasecmp(zone, "Z") == 0;
}

// A date as the accounting files write it ("Nov 14 2023 22:13:20 UTC", the
// zone UTC, GMT or the local zone's name, or none for local time), or a
// number of seconds since the epoch; quotes around it are allowed.
bool datevalue(const char *text, uint32_t *out) {
  std::string value(text);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
    return leadingnumber(value.c_str(), out);
  struct tm when;
  memset(&when, 0, sizeof when);
  const char *rest = strptime(value.c_str(), "%b %d %Y %H:%M:%S", &when);
  if (rest == nullptr) return false;
  char zone[16] = "";
  int used = 0;
  if (sscanf(rest, " %15[A-Za-z]%n", zone, &used) == 1) rest += used;
  if (rest[strspn(rest, " \t")] != '\0') return false;
  time_t seconds;
  if (isutc(zone)) {
    seconds = timegm(&when);
  } else {
    tzset();
    if (zone[0] == '\0')
      when.tm_isdst = -1;
    else if (strcmp(zone, tzname[0]) == 0)
      when.tm_isdst = 0;
    else if (strcmp(zone, tzname[1]) == 0)
      when.tm_isdst = 1;
    else
      return false; // another zone's name: its offset is not known here
    seconds = mktime(&when);
  }
  if (seconds < 0 || uint64_t(seconds) > UINT32_MAX) return false;
  *out = uint32_t(seconds);
  return true;
}

// Writes one attribute (standard or Vendor-Specific) of a line at packet+at;
// its length, or 0 when the line is left out.
size_t encodeline(const raddict *dict, uint8_t *packet, size_t at, const char *line) {
  // "name = value": blanks around the name and the '=' are skipped, the
  // value runs to the end of the line.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (blank(*line)) line++;
  size_t namelen = 0;
  while (line[namelen] != '\0' && !blank(line[namelen])) namelen++;
  const char *value = line + namelen;
  while (blank(*value)) value++;
  if (namelen == 0 || *value != '=') return 0;
  value++;
  while (blank(*value)) value++;
  size_t valuelen = strcspn(value, "\r\n");
  if (valuelen == 0) return 0;
  // The value runs to the end of the line: copied only when a line end follows it.
  std::string copied;
  if (value[valuelen] != '\0') value = (copied = std::string(value, valuelen)).c_str();
  radattr *attr = dictattrname(dict, line, namelen);
  // A placeholder made by VALUE lines alone has no code to send.
  if (attr == nullptr || attr->code == 0) {
    logerr(LEVEL_ALWAYS, "'%s' is missing alltogether from the radius dictionary, this a config BUG!",
           std::string(line, namelen).c_str());
    return 0;
  }
  size_t room = RADMAXPACKET - at;
  if (attr->vendor == 0 && attr->code == RAD_VSA) {
    // Raw octets would make an attribute without a vendor: only a vendor's
    // own attributes are sent inside Vendor-Specific.
    logerr(LEVEL_ALWAYS,
           "unirad,texttorad: 'Vendor-Specific' given as raw octets, refused (name the vendor's attribute)");
    return 0;
  }
  if (attr->vendor == 0) {
    int n = strtoattr(packet + at, room, attr, value);
    return n < 0 ? 0 : size_t(n);
  }
  if (room < 6 + 2) {
    logmsg(LEVEL_ALWAYS, "unirad,texttorad: no room left in the packet for '%s'", attr->name);
    return 0;
  }
  uint8_t *vsa = packet + at;
  // The sub-attribute's value must fit in the Vendor-Specific attribute's one length octet.
  int n = strtoattr(vsa + 6, room - 6 < 255 - 6 ? room - 6 : 255 - 6, attr, value);
  if (n < 0) return 0;
  vsa[0] = RAD_VSA;
  vsa[1] = uint8_t(6 + n);
  putbe32(vsa + 2, attr->vendor);
  return size_t(6 + n);
}

} // namespace

// ---------------------------------------------------------------- MD5

void md5sum(uint8_t out[16], const void *data, size_t length) {
  md5ctx md5;
  md5.add(data, length);
  md5.end(out);
}

void radmd5key(uint8_t out[16], const uint8_t *data, size_t length, const char *key) {
  md5ctx md5;
  md5.add(data, length);
  if (key != nullptr) md5.add(key, strlen(key));
  md5.end(out);
}

// ---------------------------------------------------------------- values

bool readipv4(const char *text, uint32_t *addr) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  const char *p = text;
  for (int part = 0; part < 4; part++) {
    if (part > 0 && *p++ != '.') return false;
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || digits > 3) return false;
    uint32_t number = 0;
    for (size_t i = 0; i < digits; i++) number = number * 10 + uint32_t(*p++ - '0');
    if (number > 255) return false;
    value = value << 8 | number;
  }
  // Blanks may follow the address (a line's value runs to its end); nothing else.
  if (p[strspn(p, " \t")] != '\0') return false;
  *addr = value;
  return true;
}

uint32_t strtoip(uint8_t *out, const char *text) {
  uint32_t addr = 0;
  if (!readipv4(text, &addr)) addr = 0;
  putbe32(out, addr);
  return htonl(addr);
}

uint32_t strtoint(uint8_t *out, const char *text, radvalue *const *values) {
  uint32_t number = 0;
  // Digits up to the first other character; 0 when there are none or when
  // they are past 32 bits (strtoattr refuses those).
  if (text == nullptr || !integervalue(text, values, &number)) number = 0;
  putbe32(out, number);
  return htonl(number);
}

void setipattr(uint8_t *buf, uint32_t addr) {
  buf[1] = 6;
  putbe32(buf + 2, addr);
}

char *bintohex(char *out, size_t count, const uint8_t *octets) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; i++) {
    out[2 * i] = digits[octets[i] >> 4];
    out[2 * i + 1] = digits[octets[i] & 15];
  }
  out[2 * count] = '\0';
  return out;
}

char *bintohex0x(char *out, size_t count, const uint8_t *octets) {
  out[0] = '0';
  out[1] = 'x';
  bintohex(out + 2, count, octets);
  return out;
}

int hextobin(uint8_t *out, const char *hex, size_t count) {
  for (size_t i = 0; i < count; i++) {
    unsigned char hi = static_cast<unsigned char>(hex[2 * i]), lo = static_cast<unsigned char>(hex[2 * i + 1]);
    if (!isxdigit(hi) || !isxdigit(lo)) return 0;
    auto nibble = [](unsigned char c) { return uint8_t(isdigit(c) ? c - '0' : tolower(c) - 'a' + 10); };
    out[i] = uint8_t(nibble(hi) << 4 | nibble(lo));
  }
  return 1;
}

int strtoattr(uint8_t *buf, size_t room, const radattr *attr, const char *text) {
  if (room < 2) {
    logmsg(LEVEL_ALWAYS, "unirad,strtoattr, no room left in the packet for '%s'", attr->name);
    return -1;
  }
  size_t textlen = strlen(text);
  size_t length = 0;
  uint8_t value[RADMAXVALUE + 4];
  switch (attr->type) {
  case RAD_IPADDR: {
    uint32_t addr = 0;
    if (!readipv4(text, &addr)) {
      logerr(LEVEL_ALWAYS, "unirad,strtoattr, value <%s> of '%s' is not an IPv4 address, refused", text, attr->name);
      return -1;
    }
    putbe32(value, addr);
    length = 4;
    break;
  }
  case RAD_INTEGER: {
    uint32_t number = 0;
    if (!integervalue(text, attr->values, &number)) {
      logerr(LEVEL_ALWAYS, "unirad,strtoattr, value <%s> of '%s' does not fit in 32 bits, refused", text, attr->name);
      return -1;
    }
    putbe32(value, number);
    length = 4;
    break;
  }
  case RAD_DATE: {
    uint32_t seconds = 0;
    if (!datevalue(text, &seconds)) {
      logerr(LEVEL_ALWAYS,
             "unirad,strtoattr, value <%s> of '%s' is neither a date such as \"Nov 14 2023 22:13:20 UTC\" nor "
             "a number of seconds, refused",
             text, attr->name);
      return -1;
    }
    putbe32(value, seconds);
    length = 4;
    break;
  }
  case RAD_STRING:
    length = textlen < 2 ? 0 : textlen - 2;
    if (length > RADMAXVALUE) {
      logerr(LEVEL_ALWAYS, "unirad,strtoattr, value of '%s' longer than %zu octets refused", attr->name, RADMAXVALUE);
      return -1;
    }
    memcpy(value, text + 1, length);
    break;
  case RAD_OCTETS:
    if (textlen >= 2 && text[0] == '"' && text[textlen - 1] == '"') { // as the dump writes it
      text++;
      textlen -= 2;
    }
    length = textlen < 2 ? 0 : (textlen - 2) / 2;
    if (length > RADMAXVALUE) {
      logerr(LEVEL_ALWAYS, "unirad,strtoattr, value of '%s' longer than %zu octets refused", attr->name, RADMAXVALUE);
      return -1;
    }
    if (!hextobin(value, text + 2, length)) {
      logmsg(LEVEL_ALWAYS, "unirad,strtoattr, value <%s> of '%s' is not hexadecimal", text, attr->name);
      return -1;
    }
    break;
  default: logmsg(LEVEL_ALWAYS, "unirad,strtoattr, Unknown codatt for value <%s>", text); break;
  }
  if (length == 0 && (attr->type == RAD_STRING || attr->type == RAD_OCTETS)) {
    // An attribute carries at least one octet: peers drop or refuse empty ones.
    logmsg(LEVEL_START, "unirad,strtoattr, value of '%s' is empty, left out", attr->name);
    return -1;
  }
  if (length + 2 > room) {
    logmsg(LEVEL_ALWAYS, "unirad,strtoattr, no room left in the packet for '%s'", attr->name);
    return -1;
  }
  buf[0] = uint8_t(attr->code);
  buf[1] = uint8_t(length + 2);
  memcpy(buf + 2, value, length);
  return int(length + 2);
}

uint8_t *texttorad(const raddict *dict, char *const *lines) {
  uint8_t *packet = static_cast<uint8_t *>(calloc(1, RADMAXPACKET));
  if (packet == nullptr) crashnow("Out of memory (%zu bytes)", RADMAXPACKET);
  size_t at = RADHDR;
  for (size_t i = 0; lines != nullptr && lines[i] != nullptr; i++) {
    const char *line = lines[i];
    if (strncmp(line, "\tTimestamp", 10) == 0 || strncmp(line, "\tRequest-Authenticator", 22) == 0) continue;
    at += encodeline(dict, packet, at, line);
  }
  setlength(packet, at);
  return packet;
}

// ---------------------------------------------------------------- dump

namespace {
// Appends a decimal number, zero-padded to width digits ("%0*lu"): the
// dump's lines are made for every packet, without printf's cost.
char *putnumber(char *at, unsigned long number, int width = 1) {
  char digits[24];
  char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  for (int pad = width - int(end - digits); pad > 0; pad--) *at++ = '0';
  memcpy(at, digits, size_t(end - digits));
  at += end - digits;
  *at = '\0';
  return at;
}

char *puttext(char *at, const char *text) {
  size_t n = strlen(text);
  memcpy(at, text, n + 1);
  return at + n;
}

} // namespace

char *attrtostr(const uint8_t *attr, const radattr *def, radhint *const *, uint32_t vendor) {
  size_t length = attr[1] >= 2 ? attr[1] - 2u : 0;
  const uint8_t *value = attr + 2;
  // Written straight into the line: the longest value is a hexadecimal
  // dump of 253 octets.
  char buf[2 * RADMAXVALUE + 8];
  const char *text = "Unknown";
  int textlen = -1; // -1: a zero-terminated text
  switch (def->type) {
  case RAD_IPADDR:
    if (length == 4) {
      snprintf(buf, sizeof buf, "%d.%d.%d.%d", value[0], value[1], value[2], value[3]);
      text = buf;
    }
    break;
  case RAD_STRING:
    if (def->code == 2 && vendor == 0) { // User-Password: never shown as text
      buf[0] = '"';
      bintohex(buf + 1, length, value);
      buf[2 * length + 1] = '"';
      buf[2 * length + 2] = '\0';
      text = buf;
    } else {
      text = reinterpret_cast<const char *>(value); // quoted below, with its exact length
      textlen = int(length);
    }
    break;
  case RAD_OCTETS:
    buf[0] = '"';
    bintohex0x(buf + 1, length, value);
    buf[2 * length + 3] = '"';
    buf[2 * length + 4] = '\0';
    text = buf;
    break;
  case RAD_INTEGER:
  case RAD_DATE:
    if (length == 4) {
      uint32_t number = getbe32(value);
      radvalue *named = def->type == RAD_INTEGER ? findvalue(def, number) : nullptr;
      if (named != nullptr) {
        text = named->name;
      } else {
        putnumber(buf, number);
        text = buf;
      }
    }
    break;
  default: break;
  }
  size_t namelen = strlen(def->name);
  size_t valuelen = textlen >= 0 ? size_t(textlen) + 2 : strlen(text);
  char *line = static_cast<char *>(malloc(namelen + valuelen + 5));
  if (line == nullptr) crashnow("Out of memory (%zu bytes)", namelen + valuelen + 5);
  char *at = line;
  *at++ = '\t';
  memcpy(at, def->name, namelen);
  at += namelen;
  memcpy(at, " = ", 3);
  at += 3;
  if (textlen >= 0) {
    *at++ = '"';
    memcpy(at, text, size_t(textlen));
    at += textlen;
    *at++ = '"';
  } else {
    memcpy(at, text, valuelen);
    at += valuelen;
  }
  *at = '\0';
  return line;
}

char *vsatostr(const uint8_t *attr, const raddict *dict) {
  // Type, length, vendor id, then one sub-attribute that must fit inside.
  if (attr[1] < 8 || attr[7] < 2 || attr[7] > attr[1] - 6) return nullptr;
  radattr *def = dictattrcode(dict, getbe32(attr + 2), attr[6]);
  if (def == nullptr) return nullptr;
  return attrtostr(attr + 6, def, dict->hints, def->vendor);
}

namespace {
// The local time of the dump's first line, made again only when the second changes.
const char *dumptime(time_t now) {
  thread_local time_t made = -1;
  thread_local char when[64];
  if (now != made) {
    struct tm local;
    localtime_r(&now, &local);
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    made = now;
  }
  return when;
}
} // namespace

radlines radtotext(const raddict *dict, const radpck *pck) {
  if (pck == nullptr || pck->data == nullptr || pck->length < int(RADHDR)) return nullptr;
  const uint8_t *packet = pck->data;
  switch (packet[0]) {
  case 1:
  case 2:
  case 3:
  case 4:
  case 21:
  case 33:
  case 40: break;
  default: return nullptr;
  }
  // One allocation for the list: at most one line per two octets of
  // attributes, the first line and the two status lines, and the end mark.
  size_t end = size_t(pck->length);
  size_t slots = 4;
  for (size_t at = RADHDR; at + 2 <= end && packet[at] != 0 && packet[at + 1] >= 2; at += packet[at + 1]) slots++;
  radlines lines = static_cast<radlines>(malloc(slots * sizeof(char *)));
  if (lines == nullptr) crashnow("Out of memory (%zu lines)", slots);
  size_t count = 0;
  time_t now = time(nullptr);
  char head[200];
  char *put = puttext(head, dumptime(now)); // at most 63 characters, the rest at most 40
  put = putnumber(puttext(put, " (Code="), packet[0], 2);
  put = putnumber(puttext(put, ", Id="), packet[1], 2);
  put = putnumber(puttext(put, ", size="), unsigned(pck->length), 4);
  puttext(put, ")");
  lines[count++] = dupstr(head);
  for (size_t at = RADHDR; at + 2 <= end;) {
    const uint8_t *attr = packet + at;
    if (attr[0] == 0 || attr[1] < 2 || at + attr[1] > end) break;
    radattr *def = dictattrcode(dict, 0, attr[0]);
    if (def == nullptr) {
      logmsg(LEVEL_START, "UNKNOWN CODE='%d'\n", attr[0]);
    } else {
      char *text = def->code == RAD_VSA ? vsatostr(attr, dict) : attrtostr(attr, def, dict->hints, 0);
      if (text != nullptr) lines[count++] = text; // the list owns it now
    }
    at += attr[1];
  }
  char tail[100];
  putnumber(puttext(tail, "\tTimestamp = "), static_cast<unsigned long>(now));
  lines[count++] = dupstr(tail);
  puttext(puttext(tail, "\tRequest-Authenticator = "), pck->check == RAD_VERIFIED ? "Verified"
                                                       : pck->check == RAD_NONE   ? "None"
                                                                                  : "Unverified");
  lines[count++] = dupstr(tail);
  lines[count] = nullptr;
  return lines;
}

// ---------------------------------------------------------------- authenticators

namespace {

constexpr uint8_t RAD_MESSAGE_AUTHENTICATOR = 80;

// HMAC-MD5 of the data under the shared key.
void hmacmd5(uint8_t out[16], const uint8_t *data, size_t length, const char *key) {
  uint8_t block[64] = {};
  size_t keylen = key != nullptr ? strlen(key) : 0;
  if (keylen > sizeof block)
    md5sum(block, key, keylen);
  else if (keylen > 0)
    memcpy(block, key, keylen);
  uint8_t pad[64], inner[16];
  { // one digest at a time: the contexts share the thread's one
    for (size_t i = 0; i < 64; i++) pad[i] = uint8_t(block[i] ^ 0x36);
    md5ctx md5;
    md5.add(pad, 64);
    md5.add(data, length);
    md5.end(inner);
  }
  for (size_t i = 0; i < 64; i++) pad[i] = uint8_t(block[i] ^ 0x5c);
  md5ctx md5;
  md5.add(pad, 64);
  md5.add(inner, 16);
  md5.end(out);
}

// The offset of the answer's Message-Authenticator value, 0 when it has
// none; -1 when one is malformed or the attributes do not add up.
long messageauthenticator(const uint8_t *packet, size_t length) {
  long found = 0;
  for (size_t at = RADHDR; at < length;) {
    if (at + 2 > length || packet[at + 1] < 2 || at + packet[at + 1] > length) return -1;
    if (packet[at] == RAD_MESSAGE_AUTHENTICATOR) {
      if (packet[at + 1] != 18 || found != 0) return -1;
      found = long(at + 2);
    }
    at += packet[at + 1];
  }
  return found;
}

// An answer's Message-Authenticator, when it has one, is the HMAC-MD5 of
// the answer with the request's authenticator and the value zeroed.
bool messageauthenticatorholds(const std::string &answer, const char *key) {
  const uint8_t *packet = reinterpret_cast<const uint8_t *>(answer.data());
  long at = messageauthenticator(packet, answer.size());
  if (at <= 0) return at == 0;
  std::string zeroed = answer;
  memset(zeroed.data() + at, 0, 16);
  uint8_t computed[16];
  hmacmd5(computed, reinterpret_cast<const uint8_t *>(zeroed.data()), zeroed.size(), key);
  return memcmp(computed, packet + at, 16) == 0;
}

} // namespace

int checkvector(const radpck *pck, const uint8_t reqauth[16], const char *key) {
  if (pck == nullptr || pck->data == nullptr || pck->length < int(RADHDR)) return RAD_UNVERIFIED;
  const uint8_t *packet = pck->data;
  if (packet[0] == RAD_ACCESS_REQUEST) return RAD_NONE; // a request carries no answer to check
  // The digest covers the octets the length field names; a packet claiming
  // more than it holds is malformed.
  size_t length = getlength(packet);
  if (length < RADHDR || length > size_t(pck->length)) return RAD_UNVERIFIED;
  std::string copy(reinterpret_cast<const char *>(packet), length);
  memcpy(copy.data() + 4, reqauth, 16);
  uint8_t computed[16];
  radmd5key(computed, reinterpret_cast<const uint8_t *>(copy.data()), length, key);
  if (memcmp(computed, packet + 4, 16) == 0) {
    if (messageauthenticatorholds(copy, key)) return RAD_VERIFIED;
    logmsg(LEVEL_DETAIL, "unirad,checkvector: the answer's Message-Authenticator does not hold");
    return RAD_UNVERIFIED;
  }
  if (debug > LEVEL_SQL) {
    logmsg(11, "Vector calculated %s", vectortext(computed).c_str());
    logmsg(11, "Vector found %s", vectortext(packet + 4).c_str());
  }
  return RAD_UNVERIFIED;
}

uint8_t *mergeradresp(uint8_t *resp, const uint8_t *req, const char *key) {
  size_t resplen = getlength(resp), reqlen = getlength(req);
  if (resplen < RADHDR || reqlen < RADHDR || resplen + reqlen - RADHDR > RADMAXPACKET) {
    free(resp);
    return nullptr;
  }
  size_t total = resplen + reqlen - RADHDR;
  uint8_t *merged = static_cast<uint8_t *>(calloc(1, total + 2));
  if (merged == nullptr) crashnow("Out of memory (%zu bytes)", total);
  memcpy(merged, resp, RADHDR);
  memcpy(merged + RADHDR, req + RADHDR, reqlen - RADHDR);
  memcpy(merged + reqlen, resp + RADHDR, resplen - RADHDR);
  setlength(merged, total);
  memset(merged + 4, 0, 16);
  uint8_t digest[16];
  radmd5key(digest, merged, total, key);
  memcpy(merged + 4, digest, 16);
  free(resp);
  return merged;
}

// ---------------------------------------------------------------- server side

void randvector(uint8_t vector[16]) {
  for (int i = 0; i < 16; i++) vector[i] = uint8_t(random() & 0xff);
}

void md5secvec(uint8_t out[16], const char *key, const uint8_t vector[16]) {
  md5ctx md5;
  md5.add(key, strlen(key));
  md5.add(vector, 16);
  md5.end(out);
}

void radcrypt(uint8_t *value, size_t length, const char *key, const uint8_t vector[16]) {
  if (length >= 128) {
    memset(value, 0, length);
    return;
  }
  uint8_t block[16];
  const uint8_t *previous = vector;
  for (size_t at = 0; at < length; at += 16) {
    md5secvec(block, key, previous);
    for (size_t i = 0; i < 16 && at + i < length; i++) value[at + i] ^= block[i];
    previous = value + at;
    if (length - at < 16) break;
  }
}

void radcryptstr(char *text, const char *key, const uint8_t vector[16]) {
  radcrypt(reinterpret_cast<uint8_t *>(text), strlen(text), key, vector);
}

radpck *makeradresp(const radpck *req, int accept, const uint8_t *attrs) {
  if (req == nullptr || req->data == nullptr || req->length < int(RADHDR)) return nullptr;
  int code;
  switch (req->data[0]) {
  case RAD_ACCESS_REQUEST: code = accept == 1 ? RAD_ACCESS_ACCEPT : RAD_ACCESS_REJECT; break;
  case RAD_ACCT_REQUEST: code = RAD_ACCT_RESPONSE; break;
  case RAD_WEB_REQUEST: code = RAD_WEB_RESPONSE; break;
  case RAD_ACCESS_ACCEPT:
  case RAD_ACCESS_REJECT: return nullptr;
  default: logerr(LEVEL_ALWAYS, "unirad:makeradresp: unexpected packet type (code='%d')", req->data[0]); return nullptr;
  }
  radpck *resp = newrec<radpck>();
  resp->chan = req->chan;
  resp->peer = req->peer;
  size_t length = RADHDR;
  if (attrs != nullptr) {
    length = getlength(attrs);
    if (length < RADHDR || length > RADMAXPACKET) length = RADHDR;
  }
  resp->data = static_cast<uint8_t *>(calloc(1, length + 2));
  if (resp->data == nullptr) crashnow("Out of memory (%zu bytes)", length);
  if (attrs != nullptr) memcpy(resp->data, attrs, length);
  memcpy(resp->data, req->data, RADHDR);
  setlength(resp->data, length);
  resp->data[0] = uint8_t(code);
  resp->length = int(length);
  logmsg(12, "Acknowledge packet build");
  return resp;
}
