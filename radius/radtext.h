// Text helpers shared by the readers of the RADIUS files and of the gateway's
// input: blank-separated words and files closed on every path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace radtext {

// The words of a line, separated by blanks, tabs and line ends.
std::vector<std::string> words(const char *line);

struct fileclose {
  void operator()(FILE *file) const { fclose(file); }
};
typedef std::unique_ptr<FILE, fileclose> filehandle;

} // namespace radtext
