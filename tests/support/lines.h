#ifndef TDSPEC_TESTS_SUPPORT_LINES_H
#define TDSPEC_TESTS_SUPPORT_LINES_H

#include <sstream>
#include <string>
#include <vector>

// The lines of a captured output, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#endif
