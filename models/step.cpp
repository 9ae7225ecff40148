/*
 * Applies one clamped, optionally damped ascent step to a model's parameters and fills identity
 * matrices.
 */
#include "models/step.h"

void damped_step(int npar, int it, int full_step_pass, double max_step, alglib::real_1d_array& dpar,
                 alglib::real_1d_array& pars) {
  const double d = it < full_step_pass ? step_rules::kDampedDivisor : 1.0;
  for (int i = 0; i < npar; ++i) {
    if (dpar[i] > max_step) dpar[i] = max_step;
    if (dpar[i] < -max_step) dpar[i] = -max_step;
    // With max_step 3 and d 10, a dpar of 5 is stored as 3 and moves pars by 0.3.
    pars[i] += dpar[i] / d;
  }
}

void set_identity(alglib::real_2d_array& a, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = (i == j) ? 1.0 : 0.0;
}
