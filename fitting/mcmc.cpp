#include "fitting/mcmc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fitting/callbacks.h"
#include "fitting/convergence.h"
#include "fitting/warning.h"
#include "models/phase.h"

namespace {

// Proposals at or below this log-likelihood are rejected outright: a failed
// covariance factorisation reports -1e20, far below any real likelihood.
constexpr double kLoglikeFloor = -1e10;
// Log-likelihood that any start position must beat to become the best sample.
constexpr double kNoBest = -1e20;
// Relative spread of the start walkers around the given start point.
constexpr double kStartSpread = 0.05;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void set_undefined_spreads(alglib::real_1d_array& perr, int ndim) {
  for (int j = 0; j < ndim; ++j) perr[j] = kNaN;
}

}  // namespace

mcmc::mcmc(int ndim, loglike_fn loglike, void* cbdata)
    : ndim(ndim), loglike(loglike), cbdata(cbdata) {
  alglib::hqrndrandomize(rng);
  nrun = 100;
  nburn = 100;
  nwk = 100;
  nprint = 10;
  ascale = 2.0;
  phase_from = first_phase(loglike, ndim);
}

mcmc::~mcmc() = default;

void mcmc::run(alglib::real_1d_array& pars, alglib::real_1d_array& perr, const char* file) {
  // The chain file is emptied before anything else, even when no line follows.
  std::ofstream chain;
  if (file != nullptr) chain.open(file, std::ios::out | std::ios::trunc);
  const bool write_chain = chain.is_open();
  if (!write_chain) {
    warn(std::string("cannot open the chain file '") + (file != nullptr ? file : "") +
         "'; the sampler runs on without writing it");
  }

  // The stretch move draws a partner other than the moving walker.
  if (nwk < 2) {
    warn("the sampler needs at least 2 walkers (nwk = " + std::to_string(nwk) +
         "); handing back the start point with undefined spreads");
    set_undefined_spreads(perr, ndim);
    std::cout << std::endl;
    return;
  }

  alglib::real_2d_array W;  // nwk x ndim walker positions
  alglib::real_1d_array L;  // nwk log-likelihoods of the walkers
  alglib::real_1d_array y;  // ndim, the vector handed to the callback
  alglib::real_1d_array B;  // ndim, best sample
  alglib::real_1d_array S1, S2;
  alglib::real_1d_array centre;  // ndim, where the deviations of the phases are taken from
  alglib::integer_2d_array P;    // nwk x (nwk - 1) partner table
  W.setlength(nwk, ndim);
  L.setlength(nwk);
  y.setlength(ndim);
  B.setlength(ndim);
  S1.setlength(ndim);
  S2.setlength(ndim);
  centre.setlength(ndim);
  P.setlength(nwk, nwk - 1);
  const double sa = std::sqrt(ascale);
  const double ia = 1.0 / sa;
  for (int j = 0; j < ndim; ++j) {
    S1[j] = 0.0;
    S2[j] = 0.0;
  }

  // Row k lists every walker but k, so a uniform index into it never picks k.
  for (int k = 0; k < nwk; ++k) {
    int c = 0;
    for (int l = 0; l < nwk; ++l) {
      if (l != k) P[k][c++] = l;
    }
  }

  // Start positions: relative perturbations of the start point.
  double Lbest = kNoBest;
  bool have_best = false;
  for (int i = 0; i < nwk; ++i) {
    for (int j = 0; j < ndim; ++j) {
      const double g = alglib::hqrndnormal(rng);
      W[i][j] = pars[j] * (kStartSpread * g + 1.0);
      y[j] = W[i][j];
    }
    L[i] = loglike(y, cbdata);
    if (L[i] > Lbest) {
      Lbest = L[i];
      for (int j = 0; j < ndim; ++j) B[j] = W[i][j];
      have_best = true;
    }
  }

  const double d = sa - ia;
  int N = 0;
  int A = 0;
  int T = 0;
  double Lp = 0.0;
  chain_quarters quarters(nrun);
  for (int it = 1; it <= nburn + nrun; ++it) {
    // A phase that the data leave free walks off by many turns; its spread is
    // taken on the circle around the best sample so far, fixed for the sums.
    if (it == nburn + 1)
      for (int j = 0; j < ndim; ++j) centre[j] = have_best ? B[j] : pars[j];
    for (int i = 0; i < nwk; ++i) {
      const int l = static_cast<int>(P[i][alglib::hqrnduniformi(rng, nwk - 1)]);
      // z in [1/a, a] with density proportional to 1 / sqrt(z).
      const double u1 = alglib::hqrnduniformr(rng);
      const double zr = u1 * d + ia;
      const double z = zr * zr;
      for (int j = 0; j < ndim; ++j) y[j] = W[l][j] + (W[i][j] - W[l][j]) * z;
      Lp = loglike(y, cbdata);
      const double q = std::pow(z, static_cast<double>(ndim - 1));
      const double r = std::exp(Lp - L[i]);
      const double u2 = alglib::hqrnduniformr(rng);
      // NaN fails both comparisons, so it rejects.
      if (Lp > kLoglikeFloor && r * q >= u2) {
        ++A;
        for (int j = 0; j < ndim; ++j) W[i][j] = y[j];
        L[i] = Lp;
        if (Lp > Lbest) {
          for (int j = 0; j < ndim; ++j) B[j] = y[j];
          Lbest = Lp;
          have_best = true;
        }
        if (it > nburn) {
          if (write_chain) {
            for (int j = 0; j < ndim; ++j) chain << y[j] << "  ";
            chain << Lp << std::endl;
            // A lost chain line would leave a chain that looks complete.
            if (!chain) {
              const int code = errno;
              throw std::runtime_error("cannot write the chain file '" + std::string(file) + "'" +
                                       (code != 0 ? ": " + std::string(std::strerror(code)) : ""));
            }
          }
          for (int j = 0; j < ndim; ++j) {
            const double v = j < phase_from ? y[j] : wrap_phase(y[j] - centre[j]);
            S1[j] += v;
            S2[j] += v * v;
          }
          ++N;
          quarters.add(it - nburn, Lp);
        }
      }
    }
    T += nwk;
    if (nprint > 0 && it % nprint == 0) {
      std::cout << std::setw(8) << it << std::setw(12) << static_cast<double>(A) / T
                << std::setw(12) << Lp << std::setw(12) << Lbest << std::endl;
      A = 0;
      T = 0;
    }
  }

  if (have_best) {
    for (int j = 0; j < ndim; ++j) pars[j] = B[j];
  } else {
    warn(
        "no start position or proposal of the sampler had a log-likelihood above -1e20; "
        "handing back the start point");
  }
  if (N > 0) {
    for (int j = 0; j < ndim; ++j) {
      // Sum of squared deviations; rounding can leave it a hair below zero
      // when every written value is the same. Overflowed sums stay NaN.
      double ss = S2[j] - S1[j] * S1[j] / N;
      if (ss < 0.0) ss = 0.0;
      perr[j] = std::sqrt(ss / (N + 1));
    }
  } else {
    warn("the sampler wrote no sample after the burn-in, so its spreads are undefined (nan)");
    set_undefined_spreads(perr, ndim);
  }
  std::istringstream lines(convergence_warnings(quarters, ndim, nwk));
  for (std::string line; std::getline(lines, line);) warn(line);
  std::cout << std::endl;
}
