// Helpers shared by the two back ends of the KS layer (not for callers).
#pragma once

#include <ctime>
#include <string>

// The program's time zone as the server should use it for the connection:
// a zone name when the system names one, else empty.
std::string sqlzonename();
// The program's present offset from UTC as "+HH:MM".
std::string sqlzoneoffset();
// "YYYY-MM-DD HH:MM:SS[.frac][zone]" read as local time; 0 (and the line
// "<prefix>: Unable to convert <text> to time_t") when it does not match.
time_t sqltounixtime(const char *text, const char *prefix);
