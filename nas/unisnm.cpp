// SNMPv1 layer over net-snmp: session set-up, single-variable GET and SET
// with their error texts, typed reads and writes by index, walks.
#include "nas/unisnm.h"

#include "base/subrou.h"

#include <cstring>
#include <string>

namespace {

// Requests to the agent all pass through exchange, by way of getoid for reads and walk steps and
// setoid for writes. The typed routines above these put the index in the last place of an OID
// template, send the request, convert the value and free the response. Reads return 0 on success
// and an error code otherwise, while setelement and setinteger turn this round and return 1 for
// success. walkoid repeats GETNEXT and returns a list for cleanmultilst to free. initsnmpsess only
// fills in the session; the caller has to open it before any request.
const char *const errtexts[] = {
    "(noError) No Error",
    "(tooBig) Response message would have been too large.",
    "(noSuchName) There is no such variable name in this MIB.",
    "(badValue) The value given has the wrong type or length.",
    "(readOnly) The two parties used do not have access to use the specified SNMP PDU.",
    "(genError) A general failure occured",
    "noAccess",
    "wrongType",
    "wrongLength",
    "wrongEncoding",
    "wrongValue",
    "noCreation",
    "inconsistentValue",
    "resourceUnavailable",
    "commitFailed",
    "undoFailed",
    "authorizationError",
    "notWritable",
    "inconsistentName",
};
constexpr long NERRTEXTS = sizeof errtexts / sizeof errtexts[0];

// Sends the request and waits; the common part of GET and SET.
int exchange(netsnmp_session *sess, netsnmp_pdu *request, netsnmp_pdu **response, const char *synchmsg,
             const char *statmsg) {
  *response = nullptr;
  // The library takes over the request whether or not the exchange succeeds, so it must not be
  // freed after this call.
  if (snmp_synch_response(sess, request, response) != STAT_SUCCESS || *response == nullptr) {
    snmplogerr(sess, synchmsg);
    if (*response != nullptr) snmp_free_pdu(*response);
    *response = nullptr;
    // The agent's own status 2, noSuchName, gives the same result; a null response is what marks a
    // failed exchange.
    return 2;
  }
  long status = (*response)->errstat;
  // An error status still leaves the response with the caller, who has to free it. statmsg serves
  // as the format and must hold exactly one %s.
  if (status > 0) logmsg(LEVEL_ALWAYS, statmsg, snmperrtext(status));
  return static_cast<int>(status);
}

// These are the types whose value net-snmp keeps as a long behind val.integer. A 64-bit counter is
// stored as two halves, so it must not be added here.
bool numbertype(u_char type) {
  return type == ASN_INTEGER || type == ASN_COUNTER || type == ASN_GAUGE || type == ASN_TIMETICKS;
}

} // namespace

const char *snmperrtext(long status) {
  // A text's position in the table is its status, so the order of the entries must stay.
  if (status >= 0 && status < NERRTEXTS) return errtexts[status];
  // The text for an unknown status lasts only until the next unknown status in the same thread.
  thread_local char other[40];
  snprintf(other, sizeof other, "(unknown error status %ld)", status);
  return other;
}

void initsnmpsess(netsnmp_session *sess, const char *community, const char *peer) {
  // snmp_sess_init, not a zero fill: the library's defaults (and its own
  // initialisation) are needed for the session to open.
  snmp_sess_init(sess);
  sess->version = SNMP_VERSION_1;
  sess->retries = SNMP_DEFAULT_RETRIES;
  sess->timeout = SNMP_DEFAULT_TIMEOUT;
  // The remote port stays as snmp_sess_init leaves it: the default one.
  sess->peername = const_cast<char *>(peer);
  // The community is a copy allocated here, while peername still points at the caller's string,
  // which must stay valid until the session is opened.
  const char *text = community != nullptr ? community : "";
  sess->community = reinterpret_cast<u_char *>(dupstr(text));
  sess->community_len = strlen(text);
}

void snmplogerr(netsnmp_session *sess, const char *context) {
  char *text = nullptr;
  int liberr = 0, syserr = 0;
  snmp_error(sess, &liberr, &syserr, &text);
  logerr(LEVEL_ALWAYS, "%s error=<%s>", context, text != nullptr ? text : "");
  free(text);
}

int getoid(netsnmp_session *sess, const oid *name, size_t length, int next, netsnmp_pdu **response) {
  netsnmp_pdu *request = snmp_pdu_create(next == 1 ? SNMP_MSG_GETNEXT : SNMP_MSG_GET);
  snmp_add_null_var(request, name, length);
  int result = exchange(sess, request, response, "unisnm,getoid: unable to synch", "unisnm,getoid: stat error <%s>");
  if (*response != nullptr && (*response)->variables != nullptr && (*response)->variables->next_variable != nullptr)
    logerr(LEVEL_ALWAYS, "unisnm,getoid: SUSPECT OID (bug?)");
  return result;
}

int setoid(netsnmp_session *sess, const oid *name, size_t length, char type, const char *value,
           netsnmp_pdu **response) {
  *response = nullptr;
  netsnmp_pdu *request = snmp_pdu_create(SNMP_MSG_SET);
  if (snmp_add_var(request, name, length, type, value != nullptr ? value : "") != 0) {
    logerr(LEVEL_ALWAYS, "unisnm:setoid: unable to add var (BUG?!)");
    snmp_free_pdu(request);
    return -1;
  }
  return exchange(sess, request, response, "unisnm,setoid: unable to synch", "unisnm,setoid: stat error <%s>");
}

int getelement(netsnmp_session *sess, oid *tmpl, size_t length, long index, snmpelem *elem) {
  tmpl[length - 1] = static_cast<oid>(index);
  netsnmp_pdu *response = nullptr;
  int result = getoid(sess, tmpl, length, 0, &response);
  netsnmp_variable_list *var = response != nullptr ? response->variables : nullptr;
  if (result == 0 && var != nullptr && var->val_len > 0) {
    switch (elem->type) {
    case SNMP_INT:
      // Only a number is read as one: another type's bytes are no integer.
      if (numbertype(var->type) && var->val.integer != nullptr) elem->value = *var->val.integer;
      break;
    case SNMP_IPADDR:
      if (var->val_len >= 4) {
        char text[20];
        snprintf(text, sizeof text, "%u.%u.%u.%u", var->val.string[0], var->val.string[1], var->val.string[2],
                 var->val.string[3]);
        elem->text = dupstr(text);
      }
      break;
    case SNMP_STRING: {
      std::string text(reinterpret_cast<const char *>(var->val.string), var->val_len);
      elem->text = dupstr(text.c_str()); // up to the first NUL
      break;
    }
    default: break;
    }
  }
  if (response != nullptr) snmp_free_pdu(response);
  return result;
}

int getinteger(netsnmp_session *sess, oid *tmpl, size_t length, long index, int64_t *value) {
  snmpelem elem = {SNMP_INT, 0, nullptr};
  int result = getelement(sess, tmpl, length, index, &elem);
  // On failure the caller's value is left untouched; a variable that is not a number gives 0 with
  // a successful result.
  if (result == 0) *value = elem.value;
  return result;
}

// A result of 0 can come with a null text, when the variable held fewer than four octets.
int getipaddr(netsnmp_session *sess, oid *tmpl, size_t length, long index, char **text) {
  snmpelem elem = {SNMP_IPADDR, 0, nullptr};
  int result = getelement(sess, tmpl, length, index, &elem);
  if (result == 0)
    *text = elem.text;
  else
    free(elem.text);
  return result;
}

int getstring(netsnmp_session *sess, oid *tmpl, size_t length, long index, char **text) {
  snmpelem elem = {SNMP_STRING, 0, nullptr};
  int result = getelement(sess, tmpl, length, index, &elem);
  if (result != 0) return result;
  // Unlike getipaddr, this never reports success with a null text: an empty string from the agent
  // also ends here, and the caller's pointer is not set.
  if (elem.text == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisnm,getstring: variable not assigned");
    return 3;
  }
  *text = elem.text;
  return 0;
}

int setelement(netsnmp_session *sess, oid *tmpl, size_t length, long index, const snmpelem *elem) {
  tmpl[length - 1] = static_cast<oid>(index);
  std::string value;
  char type;
  if (elem->type == SNMP_INT) {
    type = 'i';
    value = std::to_string(static_cast<long long>(elem->value));
  } else if (elem->type == SNMP_STRING) {
    type = 's';
    value = elem->text != nullptr ? elem->text : "";
  } else {
    logerr(LEVEL_ALWAYS, "unisnm,setelement: unexpected element type '%d' (bug?)", elem->type);
    return 0;
  }
  netsnmp_pdu *response = nullptr;
  int result = setoid(sess, tmpl, length, type, value.c_str(), &response);
  if (response != nullptr) snmp_free_pdu(response);
  return result == 0 ? 1 : 0;
}

int setinteger(netsnmp_session *sess, oid *tmpl, size_t length, long index, int64_t value) {
  snmpelem elem = {SNMP_INT, value, nullptr};
  return setelement(sess, tmpl, length, index, &elem);
}

snmpmulti *makemulti(const netsnmp_variable_list *var, oid index) {
  snmpmulti *entry = newrec<snmpmulti>();
  entry->index = index;
  entry->type = var->type;
  // The stored name is cut to the size of the array, while index, passed separately, still holds
  // the real last sub-identifier.
  entry->namelen = var->name_length < SNMP_MULTI_OIDLEN ? var->name_length : SNMP_MULTI_OIDLEN;
  memcpy(entry->name, var->name, entry->namelen * sizeof(oid));
  if (var->type == ASN_OCTET_STR)
    entry->text = dupstr(std::string(reinterpret_cast<const char *>(var->val.string), var->val_len).c_str());
  else if (numbertype(var->type) && var->val.integer != nullptr)
    entry->value = *var->val.integer;
  else
    logmsg(LEVEL_ALWAYS, "unisnm,makemulti, unknown type '%d'\n", var->type);
  return entry;
}

// A value of unknown type is logged here a second time, since makemulti keeps such entries. The
// null returned lets the caller clear its pointer in the same statement.
snmpmulti *cleanmulti(snmpmulti *entry) {
  if (entry == nullptr) return nullptr;
  if (entry->type != ASN_OCTET_STR && !numbertype(entry->type))
    logmsg(LEVEL_ALWAYS, "unisnm,cleanmulti, unknown type '%d'", entry->type);
  free(entry->text);
  free(entry);
  return nullptr;
}

snmpmulti **cleanmultilst(snmpmulti **list) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) cleanmulti(list[i]);
  free(list);
  return nullptr;
}

// Starts at the subtree's root and asks each time for the successor of the last name received. An
// error and the end of the subtree stop it alike, so a list may be partial, and null means that
// nothing was found.
snmpmulti **walkoid(netsnmp_session *sess, const oid *name, size_t length) {
  snmpmulti **list = nullptr;
  oid next[MAX_OID_LEN];
  size_t nextlen = length < MAX_OID_LEN ? length : MAX_OID_LEN;
  memcpy(next, name, nextlen * sizeof(oid));
  for (;;) {
    netsnmp_pdu *response = nullptr;
    int result = getoid(sess, next, nextlen, 1, &response);
    netsnmp_variable_list *var = response != nullptr ? response->variables : nullptr;
    bool inside = result == 0 && var != nullptr && var->name_length >= length && var->name_length <= MAX_OID_LEN &&
                  snmp_oid_ncompare(var->name, var->name_length, name, length, length) == 0 &&
                  snmp_oid_compare(var->name, var->name_length, next, nextlen) > 0;
    if (inside) {
      // var lies inside the response, so its name and value are copied before the response is
      // freed below.
      memcpy(next, var->name, var->name_length * sizeof(oid));
      nextlen = var->name_length;
      list = arradd(list, makemulti(var, var->name[var->name_length - 1]));
    }
    if (response != nullptr) snmp_free_pdu(response);
    if (!inside) break;
  }
  return list;
}

// Reads ifInOctets and ifOutOctets of one interface, raises the two maxima where exceeded and
// returns the current output count. With *outmax at 500 and a reading of 300, the maximum stays
// 500 and 300 is returned.
int64_t getifoctets(netsnmp_session *sess, long ifindex, int64_t *inmax, int64_t *outmax) {
  static oid inoctets[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 0};
  static oid outoctets[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 16, 0};
  int64_t in = 0, out = 0;
  if (getinteger(sess, inoctets, OID_LENGTH(inoctets), ifindex, &in) != 0) in = 0;
  // A failed read counts as 0, which cannot raise a maximum of 0 or more; the caller cannot tell
  // it from a true count of 0.
  if (getinteger(sess, outoctets, OID_LENGTH(outoctets), ifindex, &out) != 0) out = 0;
  if (in > *inmax) *inmax = in;
  if (out > *outmax) *outmax = out;
  return out;
}
