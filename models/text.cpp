#include "models/text.h"

#include <iomanip>
#include <ostream>
#include <sstream>

namespace {

// A newline written in a field this wide gives a frame of 39 fill characters.
constexpr int kFrameWidth = 40;

}  // namespace

std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

void print_frame(std::ostream& out, char fill) {
  out << std::setfill(fill) << std::setw(kFrameWidth) << "\n" << std::setfill(' ');
}
