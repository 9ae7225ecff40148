#include <ap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ios>
#include <iostream>
#include <new>
#include <string>

#include "driver/do_work.h"
#include "driver/input_error.h"
#include "fitting/warning.h"

// Exit status of a run stopped by bad input, and of one stopped by a failure
// during the run: of the numerical or the standard library, or of a write.
constexpr int kBadInput = 2;
constexpr int kFailure = 1;

namespace {

// Standard error is tied to standard output, which a write to it flushes:
// once a run has ended, a failing standard output must not throw again.
void quiet_stdout() { std::cout.exceptions(std::ios::goodbit); }

int failure(const std::string& what) {
  quiet_stdout();
  std::cerr << "tdspec: error: " << printable(what) << std::endl;
  return kFailure;
}

// Standard output is written through the stream and through printf; a write
// that fails shows in either, at the latest when the buffer is flushed.
std::string stdout_failure(int code) {
  return "cannot write standard output" +
         (code != 0 ? ": " + std::string(std::strerror(code)) : "");
}

// One line for memory running out, in a plain allocation or in the
// numerical library's.
const char* const kOutOfMemory =
    "memory ran out: the run needs more memory than the machine could give it";

bool alglib_out_of_memory(const std::string& msg) {
  return msg.find("out of memory") != std::string::npos;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "** Error ** No input file given." << std::endl;
    usage();
    return 0;
  }
  // One input file holds every setting; a second argument is a mistake (a
  // second input file, or an option that the program does not have).
  if (argc > 2) {
    std::cerr << "tdspec: expected one argument, the input file, found " << argc - 1 << " arguments"
              << std::endl;
    return kBadInput;
  }
  try {
    // A failed write to standard output ends the run rather than losing
    // lines of the trace or of the result tables unseen.
    std::cout.exceptions(std::ios::badbit);
    do_work(argv[1]);
    std::cout.flush();
  } catch (const input_error& e) {
    quiet_stdout();
    std::cerr << e.what() << std::endl;
    return kBadInput;
  } catch (const alglib::ap_error& e) {
    if (alglib_out_of_memory(e.msg)) return failure(kOutOfMemory);
    return failure("numerical library: " + e.msg);
  } catch (const std::bad_alloc&) {
    return failure(kOutOfMemory);
  } catch (const std::ios_base::failure&) {
    const int code = errno;
    return failure(stdout_failure(code));
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failure(stdout_failure(errno));
  return 0;
}
