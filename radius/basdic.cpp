// RADIUS dictionary and hints loader.
#include "radius/basdic.h"
#include "base/subrou.h"
#include "radius/radtext.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t LINEBUF = 500; // a longer physical line is read in pieces
constexpr size_t WORDMAX = 63;

std::string dictpath(const char *directory, const char *file) {
  return std::string(getappbase()) + (directory != nullptr ? directory : "") + "/" + file;
}

// Blank-separated words of a line; false when one is longer than WORDMAX.
bool splitwords(const char *line, std::vector<std::string> &words) {
  words = radtext::words(line);
  for (const std::string &w : words)
    if (w.size() > WORDMAX) return false;
  return true;
}

// Strict unsigned number in the given base, all of the word; false otherwise.
bool wordtonum(const std::string &word, int base, unsigned long max, unsigned long *out) {
  if (word.empty()) return false;
  for (char c : word)
    if (base == 10 ? !isdigit(static_cast<unsigned char>(c)) : !isxdigit(static_cast<unsigned char>(c))) return false;
  errno = 0;
  unsigned long n = strtoul(word.c_str(), nullptr, base);
  if (errno != 0 || n > max) return false;
  *out = n;
  return true;
}

bool haskeyword(const char *line, const char *keyword) {
  size_t n = strlen(keyword);
  if (strncasecmp(line, keyword, n) != 0) return false;
  return line[n] == '\0' || isspace(static_cast<unsigned char>(line[n]));
}

// Marks a BEGIN-VENDOR block whose vendor is unknown: its definitions are refused.
constexpr uint64_t REFUSEDBLOCK = UINT64_MAX;

// What one load shares across the files it reads.
struct loadstate {
  std::vector<std::pair<dev_t, ino_t>> reading; // the files open now, outermost first
  std::string unopened;                         // the first file that could not be opened
  bool stopped = false;                         // a cycle or the nesting bound ended the load
};

struct scanstate {
  raddict *dict;
  const char *directory;
  const char *file;
  long lineno;
  int depth;
  bool ok;
  loadstate *load;
};

void refuseline(const scanstate &st, const char *line, const char *why) {
  logerr(LEVEL_ALWAYS, "basdic: refusing '%s:%ld' <%s>: %s", st.file, st.lineno, line, why);
}

radattr *newattr(raddict *dict, uint32_t vendor, const char *name, uint32_t code, int32_t type) {
  radattr *attr = newrec<radattr>();
  attr->vendor = vendor;
  attr->name = dupstr(name);
  attr->code = code;
  attr->type = type;
  dict->attrs = arradd(dict->attrs, attr);
  return attr;
}

// Option words the codec does not need: accepted silently.
bool isignoredoption(const std::string &word) {
  return strncasecmp(word.c_str(), "encrypt=", 8) == 0 || strncasecmp(word.c_str(), "has_tag", 7) == 0;
}

void mkattribute(scanstate &st, const char *line, const std::vector<std::string> &w, int base, uint64_t defvendor) {
  if (w.size() < 4) {
    refuseline(st, line, "an attribute needs a name, a code and a data type");
    return;
  }
  if (defvendor == REFUSEDBLOCK) return;
  unsigned long code = 0;
  if (!wordtonum(w[2], base, 255, &code) || code == 0) {
    refuseline(st, line,
               base == 10 ? "the code is not a decimal number from 1 to 255"
                          : "the code is not a hexadecimal number from 1 to ff");
    return;
  }
  int type = typetocode(w[3].c_str());
  if (type < 0) {
    refuseline(st, line, "unknown data type");
    return;
  }
  uint32_t vendor = static_cast<uint32_t>(defvendor);
  if (w.size() > 4 && !isignoredoption(w[4])) {
    radvendor *v = findvendor(st.dict->vendors, w[4].c_str());
    if (v == nullptr) {
      // A mistyped vendor must not turn a vendor attribute into the standard
      // attribute of the same code (a User-Password sent in the clear).
      logmsg(LEVEL_ALWAYS, "basdic,mkattribute, vendor '%s' unknown in the dictionary", w[4].c_str());
      refuseline(st, line, "neither a known vendor nor a known option, the attribute is refused");
      return;
    }
    vendor = v->id;
  }
  radattr *attr = findattrname(st.dict->attrs, w[1].c_str());
  if (attr == nullptr) {
    newattr(st.dict, vendor, w[1].c_str(), static_cast<uint32_t>(code), type);
  } else if (attr->code == 0) {
    // A placeholder made by an earlier VALUE line: this line defines it.
    attr->vendor = vendor;
    attr->code = static_cast<uint32_t>(code);
    attr->type = type;
  } else {
    logmsg(LEVEL_DETAIL, "ATTRIBUT '%s' allready defined", w[1].c_str());
  }
}

void mkvalue(scanstate &st, const char *line, const std::vector<std::string> &w, uint64_t defvendor) {
  if (w.size() < 4) {
    refuseline(st, line, "a value needs an attribute, a name and a number");
    return;
  }
  if (defvendor == REFUSEDBLOCK) return;
  unsigned long number = 0;
  if (!wordtonum(w[3], 10, UINT32_MAX, &number)) {
    refuseline(st, line, "the value is not a decimal number");
    return;
  }
  radattr *attr = findattrname(st.dict->attrs, w[1].c_str());
  if (attr == nullptr) attr = newattr(st.dict, 0, w[1].c_str(), 0, RAD_STRING);
  radvalue *value = newrec<radvalue>();
  value->name = dupstr(w[2].c_str());
  value->number = static_cast<uint32_t>(number);
  attr->values = arradd(attr->values, value);
}

void mkvendor(scanstate &st, const char *line, const std::vector<std::string> &w) {
  if (w.size() < 3) {
    refuseline(st, line, "a vendor needs a name and a number");
    return;
  }
  unsigned long id = 0;
  if (!wordtonum(w[2], 10, UINT32_MAX, &id) || id == 0) {
    refuseline(st, line, "the vendor number is not a decimal number above 0");
    return;
  }
  // Only one-octet vendor types and lengths can be encoded.
  if (w.size() > 3 && strcasecmp(w[3].c_str(), "format=1,1") != 0) {
    refuseline(st, line, "only the format 1,1 of vendor attributes is supported");
    return;
  }
  if (findvendor(st.dict->vendors, w[1].c_str()) != nullptr) {
    logmsg(LEVEL_DETAIL, "VENDOR '%s' allready defined", w[1].c_str());
    return;
  }
  radvendor *vendor = newrec<radvendor>();
  vendor->id = static_cast<uint32_t>(id);
  vendor->name = dupstr(w[1].c_str());
  st.dict->vendors = arradd(st.dict->vendors, vendor);
}

int readdictfile(raddict *dict, const char *directory, const char *file, uint32_t vendor, int depth, loadstate &load);

// Reads the lines of one open file; BEGIN-VENDOR blocks nest on a stack.
void scandic(scanstate &st, FILE *input, uint32_t vendor) {
  std::vector<uint64_t> blocks; // default vendor of each open block
  uint64_t current = vendor;
  char buffer[LINEBUF];
  std::vector<std::string> w;
  while (!st.load->stopped && fgets(buffer, sizeof buffer, input) != nullptr) {
    st.lineno++;
    char *hash = strchr(buffer, '#');
    if (hash != nullptr) {
      hash[0] = '\n';
      hash[1] = '\0';
    }
    char *line = buffer;
    while (*line == ' ' || *line == '\t') line++;
    if (*line == '\r' || *line == '\n' || *line == '\0') continue;
    char *end = line + strlen(line);
    while (end > line && (end[-1] == '\n' || end[-1] == '\r')) *--end = '\0';
    if (!splitwords(line, w)) {
      refuseline(st, line, "a word is longer than 63 characters");
      continue;
    }
    if (haskeyword(line, "$INCLUDE")) {
      if (w.size() < 2) {
        logerr(LEVEL_ALWAYS, "Unable to include '%s'", line);
      } else if (current != REFUSEDBLOCK) {
        if (!readdictfile(st.dict, st.directory, w[1].c_str(), static_cast<uint32_t>(current), st.depth + 1, *st.load))
          st.ok = false;
      }
    } else if (haskeyword(line, "ATTRIBUTE")) {
      mkattribute(st, line, w, 10, current);
    } else if (haskeyword(line, "ATTRIB_NMC")) {
      mkattribute(st, line, w, 16, current);
    } else if (haskeyword(line, "VENDOR")) {
      mkvendor(st, line, w);
    } else if (haskeyword(line, "BEGIN-VENDOR")) {
      blocks.push_back(current);
      if (w.size() >= 2) {
        radvendor *v = findvendor(st.dict->vendors, w[1].c_str());
        if (v != nullptr) {
          current = v->id;
        } else {
          refuseline(st, line, "unknown vendor, the block's definitions are refused");
          current = REFUSEDBLOCK;
        }
      }
    } else if (haskeyword(line, "END-VENDOR")) {
      if (blocks.empty()) return; // no block open: the rest of the file is not read
      current = blocks.back();
      blocks.pop_back();
    } else if (haskeyword(line, "VALUE")) {
      mkvalue(st, line, w, current);
    } else {
      logmsg(LEVEL_START, "basdic:scandic, dropping info in '%s:%ld' <%s>", st.file, st.lineno, line);
    }
  }
}

int readdictfile(raddict *dict, const char *directory, const char *file, uint32_t vendor, int depth, loadstate &load) {
  std::string path = dictpath(directory, file);
  if (depth > RADDICT_MAXNEST) {
    logmsg(LEVEL_ALWAYS, "basdic,loaddict: includes nested deeper than %d levels at '%s'", RADDICT_MAXNEST,
           path.c_str());
    load.stopped = true;
    return 0;
  }
  radtext::filehandle input(fopen(path.c_str(), "re"));
  if (!input) {
    logerr(LEVEL_ALWAYS, "Loaddict is unable to open '%s", path.c_str());
    if (load.unopened.empty()) load.unopened = path;
    return 0;
  }
  // A file is known by its device and inode, however its name is spelled.
  struct stat info;
  if (fstat(fileno(input.get()), &info) != 0) {
    logerr(LEVEL_ALWAYS, "Loaddict is unable to open '%s", path.c_str());
    return 0;
  }
  std::pair<dev_t, ino_t> self(info.st_dev, info.st_ino);
  for (const auto &open : load.reading) {
    if (open == self) {
      // Stopping the whole load keeps this the only message, however many
      // lines would include the file again.
      logmsg(LEVEL_ALWAYS, "basdic,loaddict: '%s' includes itself (directly or through other files), loading stopped",
             path.c_str());
      load.stopped = true;
      return 0;
    }
  }
  load.reading.push_back(self);
  scanstate st{dict, directory, file, 0, depth, true, &load};
  scandic(st, input.get(), vendor);
  load.reading.pop_back();
  return st.ok && !load.stopped ? 1 : 0;
}

} // namespace

// Two open-addressing tables of the attributes (by name, by vendor and
// code), a power of two in size and at most half full; each slot keeps its
// key's hash, so that a probe compares names only when the hashes agree.
struct raddictindex {
  struct slot {
    uint64_t hash;
    radattr *attr;
  };
  std::vector<slot> names;
  std::vector<slot> codes;
  size_t mask = 0;
};

namespace {

uint64_t namehash(const char *name, size_t length) { // FNV-1a
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < length; i++) h = (h ^ uint8_t(name[i])) * 1099511628211ULL;
  return h;
}

uint64_t codehash(uint32_t vendor, uint32_t code) { return (uint64_t(vendor) << 32 | code) * 0x9e3779b97f4a7c15ULL; }

bool samename(const radattr *attr, const char *name, size_t length) {
  return strncmp(attr->name, name, length) == 0 && attr->name[length] == '\0';
}

// The slot of the key: the one holding it, or the empty one where it goes.
template <class Same>
raddictindex::slot &findslot(std::vector<raddictindex::slot> &table, size_t mask, uint64_t hash, Same same) {
  size_t at = size_t(hash >> 20) & mask;
  while (table[at].attr != nullptr && !(table[at].hash == hash && same(table[at].attr))) at = (at + 1) & mask;
  return table[at];
}

} // namespace

void indexdict(raddict *dict) {
  if (dict == nullptr) return;
  delete dict->index;
  dict->index = new raddictindex;
  raddictindex &ix = *dict->index;
  size_t size = 16;
  while (size < 2 * arrcount(dict->attrs) + 2) size *= 2;
  ix.names.assign(size, {0, nullptr});
  ix.codes.assign(size, {0, nullptr});
  ix.mask = size - 1;
  // In definition order, so that of two attributes sharing a code the one
  // defined last stays, as the backward scans find it.
  for (size_t i = 0; dict->attrs != nullptr && dict->attrs[i] != nullptr; i++) {
    radattr *attr = dict->attrs[i];
    size_t length = strlen(attr->name);
    uint64_t h = namehash(attr->name, length);
    findslot(ix.names, ix.mask, h, [&](const radattr *a) { return samename(a, attr->name, length); }) = {h, attr};
    h = codehash(attr->vendor, attr->code);
    findslot(ix.codes, ix.mask, h,
             [&](const radattr *a) { return a->vendor == attr->vendor && a->code == attr->code; }) = {h, attr};
  }
}

radattr *dictattrname(const raddict *dict, const char *name, size_t length) {
  if (dict == nullptr || name == nullptr) return nullptr;
  if (dict->index == nullptr) return findattrname(dict->attrs, std::string(name, length).c_str());
  raddictindex &ix = *dict->index;
  return findslot(ix.names, ix.mask, namehash(name, length),
                  [&](const radattr *a) { return samename(a, name, length); })
      .attr;
}

radattr *dictattrcode(const raddict *dict, uint32_t vendor, uint32_t code) {
  if (dict == nullptr) return nullptr;
  if (dict->index == nullptr) return findattrcode(dict->attrs, vendor, code);
  raddictindex &ix = *dict->index;
  return findslot(ix.codes, ix.mask, codehash(vendor, code),
                  [&](const radattr *a) { return a->vendor == vendor && a->code == code; })
      .attr;
}

int typetocode(const char *word) {
  static const struct {
    const char *word;
    int code;
  } types[] = {{"ipaddr", RAD_IPADDR},
               {"string", RAD_STRING},
               {"date", RAD_DATE},
               {"integer", RAD_INTEGER},
               {"octets", RAD_OCTETS},
               // Vendor-Specific as RADIUS servers declare it: its sub-attribute is
               // decoded through the vendor's own definitions.
               {"vsa", RAD_OCTETS}};
  if (word == nullptr) return -1;
  for (const auto &t : types)
    if (strcasecmp(word, t.word) == 0) return t.code;
  return -1;
}

radattr *findattrname(radattr *const *attrs, const char *name) {
  if (attrs == nullptr || name == nullptr) return nullptr;
  for (size_t i = arrcount(attrs); i-- > 0;)
    if (strcmp(attrs[i]->name, name) == 0) return attrs[i];
  return nullptr;
}

radattr *findattrcode(radattr *const *attrs, uint32_t vendor, uint32_t code) {
  if (attrs == nullptr) return nullptr;
  for (size_t i = arrcount(attrs); i-- > 0;)
    if (attrs[i]->code == code && attrs[i]->vendor == vendor) return attrs[i];
  return nullptr;
}

radvalue *findvalue(const radattr *attr, uint32_t number) {
  if (attr == nullptr || attr->values == nullptr) return nullptr;
  for (radvalue *const *v = attr->values; *v != nullptr; v++)
    if ((*v)->number == number) return *v;
  return nullptr;
}

radvendor *findvendor(radvendor *const *vendors, const char *name) {
  if (vendors == nullptr || name == nullptr) return nullptr;
  for (radvendor *const *v = vendors; *v != nullptr; v++)
    if (strcasecmp((*v)->name, name) == 0) return *v;
  return nullptr;
}

int readdict(raddict *dict, const char *directory, const char *file, uint32_t vendor) {
  loadstate load;
  int ok = readdictfile(dict, directory, file, vendor, 1, load);
  indexdict(dict);
  return ok;
}

void loaddict(raddict *dict, const char *directory, const char *file, uint32_t vendor) {
  loadstate load;
  int ok = readdictfile(dict, directory, file, vendor, 1, load);
  indexdict(dict);
  if (ok) return;
  if (!load.unopened.empty()) crashnow("Loaddict is unable to open '%s", load.unopened.c_str());
  crashnow("Loaddict is unable to read '%s' and what it includes", dictpath(directory, file).c_str());
}

radhint **loadhints(radhint **hints, const char *directory, const char *file) {
  radtext::filehandle input(fopen(dictpath(directory, file).c_str(), "re"));
  if (!input) return hints;
  char line[LINEBUF];
  while (fgets(line, sizeof line, input.get()) != nullptr) {
    if (line[0] == '#' || line[0] == '\n' || strncasecmp(line, "DEFAULT", 7) != 0) continue;
    char keyword[64], kind[64], text[64], attr[64], option[11];
    if (sscanf(line, "%63s%63[^=\n\r]= \"%63[^\"\n\r]\", %63[^=\n\r]=%10s", keyword, kind, text, attr, option) != 5) {
      line[strcspn(line, "\r\n")] = '\0';
      logerr(LEVEL_ALWAYS, "Unable to analyse '%s'", line);
      continue;
    }
    // The kind text runs up to the '=', blanks included.
    std::string kindword(kind);
    size_t first = kindword.find_first_not_of(" \t");
    size_t last = kindword.find_last_not_of(" \t");
    kindword = first == std::string::npos ? "" : kindword.substr(first, last - first + 1);
    radhint *hint = newrec<radhint>();
    hint->strip = strcasecmp(option, "Yes") == 0 ? 1 : 0;
    hint->kind = strcasecmp(kindword.c_str(), "Suffix") == 0 ? 1 : 0;
    hint->text = dupstr(text);
    hints = arradd(hints, hint);
  }
  return hints;
}

raddict *mkdictionary(const char *directory) {
  raddict *dict = newrec<raddict>();
  loaddict(dict, directory, "dictionary", 0);
  dict->hints = loadhints(dict->hints, directory, "hints");
  return dict;
}

raddict *readdictionary(const char *directory) {
  raddict *dict = newrec<raddict>();
  if (!readdict(dict, directory, "dictionary", 0)) return freedictionary(dict);
  dict->hints = loadhints(dict->hints, directory, "hints");
  return dict;
}

raddict *freedictionary(raddict *dict) {
  if (dict == nullptr) return nullptr;
  for (size_t i = 0; dict->hints != nullptr && dict->hints[i] != nullptr; i++) freeptr(dict->hints[i]->text);
  dict->hints = arrfree(dict->hints);
  for (size_t i = 0; dict->attrs != nullptr && dict->attrs[i] != nullptr; i++) {
    radattr *attr = dict->attrs[i];
    freeptr(attr->name);
    for (size_t j = 0; attr->values != nullptr && attr->values[j] != nullptr; j++) freeptr(attr->values[j]->name);
    attr->values = arrfree(attr->values);
  }
  dict->attrs = arrfree(dict->attrs);
  for (size_t i = 0; dict->vendors != nullptr && dict->vendors[i] != nullptr; i++) freeptr(dict->vendors[i]->name);
  dict->vendors = arrfree(dict->vendors);
  delete dict->index;
  return freeptr(dict);
}

char *applyhints(radhint *const *hints, char *value) {
  char inner[100];
  int end = 0;
  // Only a whole quoted text of up to 99 characters: anything else is left as it is.
  if (hints == nullptr || value == nullptr || sscanf(value, "\"%99[^\"\r\n]\"%n", inner, &end) != 1 || end == 0 ||
      value[end] != '\0')
    return value;
  std::string text(inner);
  for (radhint *const *h = hints; *h != nullptr; h++) {
    size_t at = text.find((*h)->text);
    if (at == std::string::npos) continue;
    size_t len = strlen((*h)->text);
    if ((*h)->kind == 0 && at == 0)
      text.erase(0, len);
    else if ((*h)->kind == 1 && at + len == text.size())
      text.erase(at);
  }
  // The result is never longer than the quoted text it replaces.
  snprintf(value, text.size() + 3, "\"%s\"", text.c_str());
  return value;
}
