#ifndef TDSPEC_MODELS_LAG_H
#define TDSPEC_MODELS_LAG_H

#include "models/lcurve.h"
#include "models/mod.h"

// Cross spectrum of a simultaneous pair with both power spectra held fixed.
// Data vector: the first curve's samples, then the second's. Parameters:
// nfq log10 cross amplitudes, then nfq phase lags in radians. All three
// blocks carry the extension terms one decade below the first bin and above
// the last (in the cross block with the first and the last bin's amplitude
// and phase); the derivatives do not.
class lag10 : public mod {
 public:
  // psds: log10 spectra, [0, nfq) first curve, [nfq, 2 nfq) second curve.
  lag10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds);
  // Deep copies: the base part, then the own fields in order.
  lag10(const lag10& other) = default;
  lag10& operator=(const lag10& other) = default;
  ~lag10() override;
  void _C(alglib::real_1d_array pars) override;
  void _dC(alglib::real_1d_array pars, int j) override;
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
  void _dCx(alglib::real_1d_array pars, int k);   // d cov / d log10 amplitude of bin k
  void _dPhi(alglib::real_1d_array pars, int k);  // d cov / d phase of bin k
  // Clamps dpar into [-3, 3] in place; adds dpar / 10 in passes 1 to 4, dpar after.
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override;
  // Wraps the phases of pars into [-pi, pi] in place, then the base table.
  void print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) override;
  using mod::print_pars;
  void normalise_pars(alglib::real_1d_array& pars) override;
  void what_pars(int& first, int& end) override;  // the phases: [nfq, 2 nfq)

  // n_lc1, the samples of the first curve, is the base's.
  alglib::real_1d_array psd1;     // fixed linear power of the first curve per bin
  alglib::real_1d_array psd2;     // the same for the second curve
  alglib::integer_1d_array icx;   // icx[k] = k
  alglib::integer_1d_array iphi;  // iphi[k] = nfq + k
};

// The same model with linear cross amplitudes and linear fixed spectra.
class lag : public mod {
 public:
  lag(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds);
  // Deep copies: the base part, then the own fields in order.
  lag(const lag& other) = default;
  lag& operator=(const lag& other) = default;
  ~lag() override;
  void _C(alglib::real_1d_array pars) override;
  void _dC(alglib::real_1d_array pars, int j) override;
  void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const override;
  void _dCx(alglib::real_1d_array pars, int k);
  void _dPhi(alglib::real_1d_array pars, int k);
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override;
  void print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) override;
  using mod::print_pars;
  void normalise_pars(alglib::real_1d_array& pars) override;

  alglib::real_1d_array psd1;
  alglib::real_1d_array psd2;
  alglib::integer_1d_array icx;
  alglib::integer_1d_array iphi;
};

#endif
