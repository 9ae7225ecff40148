/*
 * Builds the text of warnings and sends it to standard error, with control bytes escaped on the
 * way out.
 */
#include "fitting/warning.h"

#include <cmath>
#include <iostream>
#include <vector>

std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xc3 is negative; without the cast it would pass the c
    // < 0x20 test and be escaped, breaking UTF-8 names.
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

void warn(const std::string& what) {
  // A newline inside what comes out as \x0a, so a caller with several lines must pass them one by
  // one, as the sampler does.
  std::cerr << "tdspec: warning: " << printable(what) << std::endl;
}

namespace {
// "parameter 3", "parameters 0, 1, 2".
std::string parameter_list(const std::vector<int>& idx) {
  std::string s = idx.size() == 1 ? "parameter " : "parameters ";
  for (std::size_t k = 0; k < idx.size(); ++k) s += (k ? ", " : "") + std::to_string(idx[k]);
  return s;
}
}  // namespace

std::string non_finite_parameters(const alglib::real_1d_array& pars,
                                  const alglib::real_1d_array& perr, int npar) {
  std::vector<int> values, errors;
  for (int i = 0; i < npar; ++i) {
    // Infinities are listed as well as NaN, and indices count from 0.
    if (!std::isfinite(pars[i])) values.push_back(i);
    if (!std::isfinite(perr[i])) errors.push_back(i);
  }
  std::string s;
  if (!values.empty()) s = "the values of " + parameter_list(values);
  if (!errors.empty())
    s += (s.empty() ? "the errors of " : " and the errors of ") + parameter_list(errors);
  return s.empty() ? s : s + " are not finite";
}
