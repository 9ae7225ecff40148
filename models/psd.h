#ifndef TDSPEC_MODELS_PSD_H
#define TDSPEC_MODELS_PSD_H

#include "models/lcurve.h"
#include "models/mod.h"

// Power spectrum of one light-curve segment; parameter k is the log10 power
// of bin k. The covariance carries the two extension terms (2.0 x the first
// bin's power one decade below, 0.5 x the last bin's power one decade above);
// its derivatives do not.
class psd10 : public mod {
 public:
  psd10(lcurve lc1, alglib::real_1d_array fqL);
  ~psd10() override;
  void _C(alglib::real_1d_array pars) override;          // lower triangle of cov
  void _dC(alglib::real_1d_array pars, int j) override;  // all of dcov
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
  // Clamps dpar[i] into [-3, 3] in place, then pars[i] += dpar[i].
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override;
};

// The same model with linear powers.
class psd : public mod {
 public:
  psd(lcurve lc1, alglib::real_1d_array fqL);
  ~psd() override;
  void _C(alglib::real_1d_array pars) override;
  void _dC(alglib::real_1d_array pars, int j) override;
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
};

#endif
