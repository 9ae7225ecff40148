#ifndef TDSPEC_MODELS_FIT_OUTPUT_H
#define TDSPEC_MODELS_FIT_OUTPUT_H

#include <ap.h>

#include <ostream>

// Lines that every scoring ascent writes to standard output, in the streams'
// default number format, each value followed by one blank.

// One fit-trace line: the pass, its largest step component, its
// log-likelihood (taken before the step) and the npar parameters after it;
// flushed.
void print_trace_line(int it, double dpmax, double logL, const alglib::real_1d_array& p, int npar);
// The same line to out, which is left in its default number format.
void print_trace_line(std::ostream& out, int it, double dpmax, double logL,
                      const alglib::real_1d_array& p, int npar);

// The summary block of a finished ascent: a frame of 39 '-', the fitted
// values, their errors, the last gradient, a second frame; the fill character
// is a blank afterwards.
void print_fit_summary(const alglib::real_1d_array& pars, const alglib::real_1d_array& perr,
                       const alglib::real_1d_array& gradient, int npar);

#endif
