#ifndef TDSPEC_FITTING_CONVERGENCE_H
#define TDSPEC_FITTING_CONVERGENCE_H

#include <string>

// Mean log-likelihood of the written samples of a sampler run in the four
// quarters of its nrun passes after the burn-in: a chain that is still
// settling climbs through them. Accumulated as the samples are written,
// without storing them.
class chain_quarters {
 public:
  explicit chain_quarters(int nrun) : nrun_(nrun) {}
  // A sample written in pass `pass` after the burn-in (1 to nrun) with
  // log-likelihood L.
  void add(int pass, double L);
  // Mean of quarter q (0 to 3); NaN when the quarter has no sample.
  double mean(int q) const;

 private:
  int nrun_;
  double sum_[4] = {0.0, 0.0, 0.0, 0.0};
  long long count_[4] = {0, 0, 0, 0};
};

// The rise of a chain's log-likelihood that counts as still climbing, for
// ndim parameters: twice the spread sqrt(ndim / 2) that the log-likelihood of
// a chain at its level has when the likelihood is close to Gaussian (-L is
// then a chi-square of ndim degrees of freedom over 2, up to a constant).
double climbing_rise(int ndim);

// The warnings on a sampler run that has not converged, one per line
// (each without the "tdspec: warning: " prefix), or an empty string:
// - the quarter means climb: each above the one before, and the last more
//   than climbing_rise(ndim) above the first. A chain at its level scatters
//   about it, so its quarter means come in any order; one that is still
//   settling rises quarter after quarter;
// - nwk below 2 ndim: too few walkers to span the parameter space.
std::string convergence_warnings(const chain_quarters& q, int ndim, int nwk);

#endif
