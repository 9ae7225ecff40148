#include <ap.h>

#include <exception>
#include <iostream>

#include "driver/do_work.h"
#include "driver/input_error.h"

// Exit status of a run stopped by bad input, and of one stopped by a failure
// of the numerical or the standard library.
constexpr int kBadInput = 2;
constexpr int kFailure = 1;

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "** Error ** No input file given." << std::endl;
    usage();
    return 0;
  }
  try {
    do_work(argv[1]);
  } catch (const input_error& e) {
    std::cerr << e.what() << std::endl;
    return kBadInput;
  } catch (const alglib::ap_error& e) {
    std::cerr << "tdspec: error: numerical library: " << e.msg << std::endl;
    return kFailure;
  } catch (const std::exception& e) {
    std::cerr << "tdspec: error: " << e.what() << std::endl;
    return kFailure;
  }
  return 0;
}
