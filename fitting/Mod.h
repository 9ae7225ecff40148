#ifndef TDSPEC_FITTING_MOD_H
#define TDSPEC_FITTING_MOD_H

#include <ap.h>
#include <linalg.h>
#include <solvers.h>

#include <vector>

#include "models/lcurve.h"

// Fitter of one model type T (psd10, lag10 or kovar10) over independent
// segments: one model per segment; log-likelihoods, gradients and Fisher
// matrices add in segment order.
template <class T>
class Mod {
 public:
  // Mod<psd10>: one model psd10(lcs1[k], fqL) per segment.
  Mod(std::vector<lcurve> lcs1, alglib::real_1d_array fqL);
  // Mod<kovar10>: one model kovar10(lcs1[k], lcs2[k], fqL) per segment.
  Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL);
  // Mod<lag10>: one model lag10(lcs1[k], lcs2[k], fqL, psds) per segment.
  Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL,
      alglib::real_1d_array psds);
  virtual ~Mod() = default;

  // Sum over segments of the models' log-likelihoods.
  double loglikelihood(alglib::real_1d_array pars);
  // Summed log-likelihood, gradient (npar) and Fisher matrix (npar x npar);
  // the caller sizes gradient and fisher.
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher);

  // Scoring ascent from pars; fitted values in pars, curvature errors in perr.
  // Returns the log-likelihood of the last evaluated pass.
  double optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr);
  // The ascent with parameter ifix held at pars[ifix]: the profile log-likelihood.
  double opti(alglib::real_1d_array pars, alglib::real_1d_array perr, int ifix);
  // Fit, then one-sided profile errors (dir +1 above, -1 below the fit) of the
  // parameters in the first model's what_pars range.
  void errors(alglib::real_1d_array& pars, alglib::real_1d_array& perr, int dir);
  // errors upward, then downward; perr the mean of the two.
  void errors_avg(alglib::real_1d_array& pars, alglib::real_1d_array& perr);

  int nmod;             // number of segments and of models
  int nfq;              // number of frequency bins
  std::vector<T> mods;  // one model per segment, in segment order
  int npar;             // number of parameters
};

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, alglib::real_1d_array fqL)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.push_back(T(lcs1[k], fqL));
  npar = mods[0].npar;
  nfq = mods[0].nfq;
}

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.push_back(T(lcs1[k], lcs2[k], fqL));
  npar = mods[0].npar;
  nfq = mods[0].nfq;
}

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL,
            alglib::real_1d_array psds)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.push_back(T(lcs1[k], lcs2[k], fqL, psds));
  npar = mods[0].npar;
  nfq = mods[0].nfq;
}

template <class T>
double Mod<T>::loglikelihood(alglib::real_1d_array pars) {
  double sum = 0.0;
  for (int k = 0; k < nmod; ++k) sum += mods[k].loglikelihood(pars);
  return sum;
}

template <class T>
void Mod<T>::dlikelihood(alglib::real_1d_array pars, double& logL,
                         alglib::real_1d_array& gradient, alglib::real_2d_array& fisher) {
  alglib::real_1d_array g;
  alglib::real_2d_array f;
  g.setlength(npar);
  f.setlength(npar, npar);
  logL = 0.0;
  for (int i = 0; i < npar; ++i) {
    gradient[i] = 0.0;
    for (int j = 0; j < npar; ++j) fisher[i][j] = 0.0;
  }
  for (int k = 0; k < nmod; ++k) {
    double lk = 0.0;
    mods[k].dlikelihood(pars, lk, g, f);
    logL += lk;
    for (int i = 0; i < npar; ++i) {
      gradient[i] += g[i];
      for (int j = 0; j < npar; ++j) fisher[i][j] += f[i][j];
    }
  }
}

// optimize, opti, errors and errors_avg follow.

#endif
