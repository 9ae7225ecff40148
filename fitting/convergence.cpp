/*
 * Averages log-likelihoods per quarter of a run as they arrive, then turns the four means and the
 * walker count into warning text, empty when there is nothing to report.
 */
#include "fitting/convergence.h"

#include <cmath>
#include <limits>
#include <sstream>

void chain_quarters::add(int pass, double L) {
  if (nrun_ <= 0 || pass < 1) return;
  // The long long product keeps 4 * (pass - 1) from overflowing; with nrun_ = 10, passes 1 to 3
  // land in quarter 0 and pass 4 in 12 / 10 = 1.
  int q = static_cast<int>(4LL * (pass - 1) / nrun_);
  if (q > 3) q = 3;
  sum_[q] += L;
  ++count_[q];
}

double chain_quarters::mean(int q) const {
  if (q < 0 || q > 3 || count_[q] == 0) return std::numeric_limits<double>::quiet_NaN();
  return sum_[q] / static_cast<double>(count_[q]);
}

double climbing_rise(int ndim) { return 2.0 * std::sqrt(0.5 * (ndim > 0 ? ndim : 1)); }

std::string convergence_warnings(const chain_quarters& q, int ndim, int nwk) {
  std::ostringstream out;
  bool climbs = true;
  // An empty quarter has a NaN mean, so a run of fewer than four passes never counts as climbing.
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(q.mean(k)) || (k > 0 && !(q.mean(k) > q.mean(k - 1)))) climbs = false;
  if (climbs && q.mean(3) - q.mean(0) > climbing_rise(ndim)) {
    out << "the sampler's chain has not converged: the mean log-likelihood of its samples climbs "
           "through the quarters of the passes after the burn-in ("
        << q.mean(0) << ", " << q.mean(1) << ", " << q.mean(2) << ", " << q.mean(3)
        << "); allow more burn-in passes (nburn) before trusting the chain and its table\n";
  }
  if (nwk < 2 * ndim)
    out << "the sampler has nwk = " << nwk << " walkers for " << ndim
        << " parameters, fewer than 2 per parameter: its chain cannot span the parameter "
           "space\n";
  return out.str();
}
