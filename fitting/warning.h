#ifndef TDSPEC_FITTING_WARNING_H
#define TDSPEC_FITTING_WARNING_H

#include <ap.h>

#include <string>

// text with every byte that a terminal would not print as it stands shown
// escaped: \0 for NUL, \xHH for the other control bytes (\x1b, \x7f, ...),
// so that bytes from a user's file neither drive the terminal nor cut the
// message short. Bytes from 0x80 on stay: they are the UTF-8 of file names.
std::string printable(const std::string& text);

// Writes "tdspec: warning: <what>" and a newline to standard error. Standard
// output keeps its fixed format; everything the fits add goes here.
void warn(const std::string& what);

// Which values and errors of a fit's end are not finite, e.g. "the values of
// parameter 2 and the errors of parameters 0, 1, 2 are not finite"; empty
// when all are. pars and perr hold npar entries.
std::string non_finite_parameters(const alglib::real_1d_array& pars,
                                  const alglib::real_1d_array& perr, int npar);

#endif
