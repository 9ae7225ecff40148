#ifndef TDSPEC_DRIVER_INPUT_ERROR_H
#define TDSPEC_DRIVER_INPUT_ERROR_H

#include <stdexcept>
#include <string>

// Bad user input: the file and line where it was found and what was expected.
// Thrown by the readers and checks before any fit runs; caught once in main,
// which prints what() and exits with status 2.
class input_error : public std::runtime_error {
 public:
  // line 0: the file as a whole (it cannot be opened, or it yields nothing).
  input_error(const std::string& file, long line, const std::string& what);
  std::string file;
  long line;
};

#endif
