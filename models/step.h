#ifndef TDSPEC_MODELS_STEP_H
#define TDSPEC_MODELS_STEP_H

#include <ap.h>

// How a model applies one ascent step to its parameters, and the step size
// below which an ascent counts as settled: one place for every model and for
// both ascents (the fitter's and the single model's).
namespace step_rules {
// Largest change of a log10 power or amplitude in one pass: three decades, so
// that a poorly conditioned Fisher matrix cannot throw a bin out of range; for
// a phase, about half a turn.
constexpr double kMaxLogStep = 3.0;
// The linear forms move powers and amplitudes in their own units.
constexpr double kMaxLinearStep = 3000.0;
// The pair likelihoods are far from quadratic in the phases at the start of a
// fit: passes before this one take a tenth of the clamped step...
constexpr int kLog10FullStepPass = 5;
// ...and the linear forms' for longer.
constexpr int kLinearFullStepPass = 10;
constexpr double kDampedDivisor = 10.0;
// The power-spectrum model takes the whole clamped step from the first pass.
constexpr int kFullStepFromStart = 1;
// An ascent has converged once no step component reaches this (strictly
// below) while its log-likelihood has settled.
constexpr double kStopStep = 1e-3;
}  // namespace step_rules

// One ascent step, for i in [0, npar): dpar[i] is clamped into
// [-max_step, max_step] in place (strict tests, a NaN passes), then
// pars[i] += dpar[i] / d with d = kDampedDivisor for passes it <
// full_step_pass and d = 1 from then on.
void damped_step(int npar, int it, int full_step_pass, double max_step, alglib::real_1d_array& dpar,
                 alglib::real_1d_array& pars);

// a = the n x n identity matrix (a must hold n x n entries).
void set_identity(alglib::real_2d_array& a, int n);

#endif
