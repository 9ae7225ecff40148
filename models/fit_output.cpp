/*
 * Writes the rows a fit shows while it runs and when it ends, with both trace overloads and the
 * summary going through print_row.
 */
#include "models/fit_output.h"

#include <iostream>

#include "models/text.h"

namespace {

// Only the first npar entries are read, so v must hold at least that many; std::endl ends and
// flushes the row, which also completes the trace line.
void print_row(std::ostream& out, const alglib::real_1d_array& v, int npar) {
  for (int i = 0; i < npar; ++i) out << v[i] << " ";
  out << std::endl;
}

void print_row(const alglib::real_1d_array& v, int npar) { print_row(std::cout, v, npar); }

}  // namespace

void print_trace_line(int it, double dpmax, double logL, const alglib::real_1d_array& p, int npar) {
  print_trace_line(std::cout, it, dpmax, logL, p, npar);
}

void print_trace_line(std::ostream& out, int it, double dpmax, double logL,
                      const alglib::real_1d_array& p, int npar) {
  out << it << " " << dpmax << " " << logL << " ";
  print_row(out, p, npar);
}

void print_fit_summary(const alglib::real_1d_array& pars, const alglib::real_1d_array& perr,
                       const alglib::real_1d_array& gradient, int npar) {
  print_frame(std::cout, '-');
  std::cout << std::flush;
  print_row(pars, npar);
  print_row(perr, npar);
  print_row(gradient, npar);
  print_frame(std::cout, '-');
  std::cout << std::flush;
}
