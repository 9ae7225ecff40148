/*
 * Composes an input error's whole message at construction and keeps file and line beside it.
 */
#include "driver/input_error.h"

#include "fitting/warning.h"

namespace {
std::string format(const std::string& file, long line, const std::string& what) {
  std::string where = "tdspec: " + file;
  if (line > 0) where += ":" + std::to_string(line);
  return printable(where + ": " + what);
}
}  // namespace

input_error::input_error(const std::string& file_in, long line_in, const std::string& what)
    : std::runtime_error(format(file_in, line_in, what)), file(file_in), line(line_in) {}
