// Helpers of the record tests: log capture, a moved clock, local instants.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

// The lines logged at or below a level while it lives (the debug level comes
// back at the end).
class LogCapture {
 public:
  explicit LogCapture(int level) : saved_(debug) { debug = level; }
  ~LogCapture() { take(); }
  // The text logged so far; ends the capture.
  std::string take() {
    if (open_) debug = saved_;
    open_ = false;
    return lines_.text();
  }

 private:
  int saved_;
  bool open_ = true;
  kt::LogLines lines_;
};

// Moves the application clock to noon of a date (and back at the end).
class ClockAt {
 public:
  explicit ClockAt(kdate date) : saved_(off_date) {
    off_date = 0;
    off_date = datetotime(date) - apptime();
  }
  ~ClockAt() { off_date = saved_; }

 private:
  int64_t saved_;
};
