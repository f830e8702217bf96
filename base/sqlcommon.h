// Helpers shared by the two back ends of the KS layer (not for callers).
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// The program's time zone as the server should use it for the connection:
// a zone name when the system names one, else empty.
std::string sqlzonename();
// The program's present offset from UTC as "+HH:MM".
std::string sqlzoneoffset();
// "YYYY-MM-DD HH:MM:SS[.frac][zone]" read as local time; 0 (and the line
// "<prefix>: Unable to convert <text> to time_t") when it does not match.
time_t sqltounixtime(const char *text, const char *prefix);

// The first of the null-ended paths that exists and is executable by its owner.
const char *firstexecutable(const char *const *paths);
// The number on the first line of a file; -1 when nothing can be read.
long firstlinepid(const std::string &path);
// Starts a data-base server in a child (argument vector logged at level 1
// "Starting execv <%s>"; a failed exec logs "Unable to start the execv,
// aborting! <%s>" and ends the child with 255). The child's pid, or -1.
pid_t startserver(char *const *argv, int childlevel, const char *childformat);
