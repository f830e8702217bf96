// VOIP calls: the record, the parser of one line of the VOIP platform's call
// file, and the start of the VOIP site script.
#pragma once

#include <cstdint>
#include <ctime>

// One call: a line of the call file or a row of table voip; strings belong
// to it.
struct voipcall {
  int32_t status; // 0 new, then 1, 2, 3 through table voip
  time_t start;
  time_t stop;  // start + call_duration
  char *userid; // the user who pays
  char *callid;
  char *src_phone;
  char *dst_phone;
  char *dst_name;
  int32_t call_duration; // seconds
  float call_cost;
  float call_mcost;  // cost per minute
  int32_t call_type; // 0 no charge, 1 by time, 2 fixed
};

constexpr int VOIP_FIELDS = 10;

// "%Y-%m-%d %T" read as local time; 0 when the text does not match.
time_t voipdate(const char *text);
// Parses a call-file line (the ';' are overwritten in place). A line whose
// fields end early gives a call with the unread fields zero; a line that
// cannot give a sound call (bad start, no user or call id, a duration, cost
// or call type that is not a valid number) is logged and gives null.
voipcall *mkvoipcall(char *line);
voipcall *freevoipcall(voipcall *call);

// Action words of the VOIP site script.
enum { VOI_START_NOC = 0, VOI_STOP_OPL = 1, VOI_STOP_NOC = 2 };
// Runs "kestrvoip.sh" (conf/shell, else shell, under the base directory) in
// a child with the action word and the blank-separated words of data as its
// arguments, without a shell. Returns after 10 ms; the caller reaps the
// child, which ends about a second later once the script has run.
void voi_activate(int action, const char *data);
