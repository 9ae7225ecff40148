#ifndef TDSPEC_MODELS_KOVAR_H
#define TDSPEC_MODELS_KOVAR_H

#include "models/lcurve.h"
#include "models/mod.h"

// Joint model of a simultaneous pair: per bin the log10 power of each curve,
// the log10 cross amplitude and the phase lag, in four groups of nfq. No
// extension terms.
class kovar10 : public mod {
 public:
  kovar10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL);
  // Deep copies: the base part, then the own fields in order.
  kovar10(const kovar10& other) = default;
  kovar10& operator=(const kovar10& other) = default;
  ~kovar10() override;
  void _C(alglib::real_1d_array pars) override;
  void _dC(alglib::real_1d_array pars, int j) override;
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
  void _dP1(alglib::real_1d_array pars, int k);
  void _dP2(alglib::real_1d_array pars, int k);
  void _dCx(alglib::real_1d_array pars, int k);
  void _dPhi(alglib::real_1d_array pars, int k);
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override;
  void print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) override;
  using mod::print_pars;
  void normalise_pars(alglib::real_1d_array& pars) override;
  void what_pars(int& first, int& end) override;  // the phases: [3 nfq, 4 nfq)

  // Without extension terms the gradient is that of the log-likelihood, so
  // an ascent may search along its step for a higher log-likelihood.
  static constexpr bool kGradientIsExact = true;

  // n_lc1, the samples of the first curve, is the base's.
  alglib::integer_1d_array ip1;   // ip1[k] = k
  alglib::integer_1d_array ip2;   // ip2[k] = nfq + k
  alglib::integer_1d_array icx;   // icx[k] = 2 nfq + k
  alglib::integer_1d_array iphi;  // iphi[k] = 3 nfq + k
};

// The same model with linear powers and cross amplitude.
class kovar : public mod {
 public:
  kovar(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL);
  // Deep copies: the base part, then the own fields in order.
  kovar(const kovar& other) = default;
  kovar& operator=(const kovar& other) = default;
  ~kovar() override;
  void _C(alglib::real_1d_array pars) override;
  void _dC(alglib::real_1d_array pars, int j) override;
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
  void _dP1(alglib::real_1d_array pars, int k);
  void _dP2(alglib::real_1d_array pars, int k);
  void _dCx(alglib::real_1d_array pars, int k);
  void _dPhi(alglib::real_1d_array pars, int k);
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override;
  void print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) override;
  using mod::print_pars;
  void normalise_pars(alglib::real_1d_array& pars) override;

  alglib::integer_1d_array ip1;
  alglib::integer_1d_array ip2;
  alglib::integer_1d_array icx;
  alglib::integer_1d_array iphi;
};

#endif
