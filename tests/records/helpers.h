// Helpers of the record tests: log capture, a moved clock, local instants.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

class LogCapture {
public:
  explicit LogCapture(int level) : saved_(debug), savedfg_(foreground), savedverbose_(verbose) {
    debug = level;
    foreground = 1;
    verbose = 0;
    testing::internal::CaptureStderr();
  }
  ~LogCapture() { take(); }
  // The text logged so far; ends the capture.
  std::string take() {
    if (!open_) return text_;
    open_ = false;
    text_ = testing::internal::GetCapturedStderr();
    debug = saved_;
    foreground = savedfg_;
    verbose = savedverbose_;
    return text_;
  }

private:
  int saved_, savedfg_, savedverbose_;
  bool open_ = true;
  std::string text_;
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

