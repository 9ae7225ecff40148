// Fuzz entry for the input-file parser and the light-curve reader: whatever
// the bytes, they end in settings and segments or in one input_error, never
// in a crash, a hang or an allocation the input does not justify.
//
// The bytes up to the first NUL are an input file, the bytes after it a
// light-curve file. The light-curve file is read with the input file's first
// segment length and column pairs when the input file is good, else as one
// segment of pair 0; good settings with good segments then go through the
// memory check.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/do_work.h"
#include "driver/input_error.h"
#include "driver/readlc.h"
#include "driver/run_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\0');
  std::istringstream input(bytes.substr(0, cut));
  std::istringstream curves(cut == std::string::npos ? std::string() : bytes.substr(cut + 1));

  settings s;
  bool good = false;
  try {
    s = read_input(input, "input.txt");
    good = true;
  } catch (const input_error&) {
  }

  std::vector<segment> segs;
  try {
    const long long secl = good ? s.secL[0] : 0;
    readLC(segs, curves, "lc.dat", secl > INT_MAX ? INT_MAX : static_cast<int>(secl),
           good ? s.bin1 : 0, good ? s.bin2 : -1, good && s.strict);
  } catch (const input_error&) {
    return 0;
  }

  if (good && !segs.empty()) {
    // A machine of 1 GiB, so that both outcomes of the check are met.
    constexpr double kMachine = 1024.0 * 1024.0 * 1024.0;
    try {
      check_memory(s, segs, kMachine);
    } catch (const input_error&) {
    }
  }
  return 0;
}
