// e2e_compare [--exact] EXPECTED ACTUAL
//
// Compares a program's output (ACTUAL) with the expected text (EXPECTED) line
// by line. Both must have the same lines; within a line, the same words and the
// same blanks between them, character for character. Words that both read as
// numbers may differ within the tolerance below; other words must be equal.
// With --exact every line must be equal as text. Exit status 0 when they
// match, 1 with a message naming the first differing line when they do not,
// 2 when a file cannot be read.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ALGLIB chooses AVX2/FMA kernels at run time, so sums come out in a
// different order on different machines and the last printed digit (six
// significant digits) of a fitted value can differ. Relative 1e-4 covers that
// digit with room; absolute 1e-6 covers values that should be zero, such as
// gradients at the optimum, where relative agreement means nothing.
constexpr double kRelTol = 1e-4;
constexpr double kAbsTol = 1e-6;

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // Split at every newline; a last line without newline stays a line, and a
  // final newline leaves an empty last piece, so a missing one is a difference.
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks and runs of other characters, in line order.
std::vector<std::string> pieces(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const bool blank = is_blank(line[i]);
    std::size_t j = i;
    while (j < line.size() && is_blank(line[j]) == blank) ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool as_number(const std::string& word, double& x) {
  if (word.empty()) return false;
  char* end = nullptr;
  x = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size();
}

bool numbers_match(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  const double diff = std::fabs(a - b);
  return diff <= kAbsTol || diff <= kRelTol * std::max(std::fabs(a), std::fabs(b));
}

// Empty when the lines match, else what differs.
std::string line_difference(const std::string& want, const std::string& got, bool exact) {
  if (want == got) return "";
  if (exact) return "the text differs";
  const std::vector<std::string> w = pieces(want), g = pieces(got);
  if (w.size() != g.size()) return "the number of words or blanks differs";
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (w[k] == g[k]) continue;
    double a = 0, b = 0;
    if (!is_blank(w[k][0]) && as_number(w[k], a) && as_number(g[k], b)) {
      if (numbers_match(a, b)) continue;
      std::ostringstream why;
      why << "number " << g[k] << " is not within relative " << kRelTol << " or absolute "
          << kAbsTol << " of " << w[k];
      return why.str();
    }
    if (is_blank(w[k][0]) || is_blank(g[k][0])) return "the blanks differ";
    return "word '" + g[k] + "' should be '" + w[k] + "'";
  }
  return "";
}

std::string shown(const std::vector<std::string>& lines, std::size_t i) {
  if (i >= lines.size()) return "<end of file>";
  return "|" + lines[i] + "|";
}

}  // namespace

int main(int argc, char** argv) {
  bool exact = false;
  int arg = 1;
  if (argc > 1 && std::string(argv[1]) == "--exact") {
    exact = true;
    ++arg;
  }
  if (argc - arg != 2) {
    std::cerr << "usage: e2e_compare [--exact] EXPECTED ACTUAL\n";
    return 2;
  }
  const std::string want_path = argv[arg], got_path = argv[arg + 1];
  std::vector<std::string> want, got;
  if (!read_lines(want_path, want) || !read_lines(got_path, got)) {
    std::cerr << "e2e_compare: cannot read " << want_path << " or " << got_path << "\n";
    return 2;
  }
  const std::size_t n = std::max(want.size(), got.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string why;
    if (i >= want.size() || i >= got.size())
      why = "expected " + std::to_string(want.size()) +
            " lines (counting the piece after the "
            "last newline), found " +
            std::to_string(got.size());
    else
      why = line_difference(want[i], got[i], exact);
    if (why.empty()) continue;
    std::cerr << got_path << " differs from " << want_path << " at line " << i + 1 << ": " << why
              << "\n  expected: " << shown(want, i) << "\n  actual:   " << shown(got, i) << "\n";
    return 1;
  }
  return 0;
}
