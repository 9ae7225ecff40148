#ifndef TDSPEC_FITTING_MOD_H
#define TDSPEC_FITTING_MOD_H

#include <ap.h>
#include <linalg.h>
#include <solvers.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/warning.h"
#include "models/fit_output.h"
#include "models/lcurve.h"
#include "models/mod.h"
#include "models/parallel.h"

// Rules of the Fisher-scoring ascent.
namespace scoring {
// Passes per ascent; a fit that has not met the stop test by then is reported.
constexpr int kMaxPass = 400;
// Converged once every step component is smaller than this.
constexpr double kStopStep = 1e-3;
// A parameter whose |gradient| is below this waits while the others move.
constexpr double kGradientFloor = 1e-5;
// The first passes may climb fast from poor start values; damping starts here.
constexpr int kDampFromPass = 11;
// From then on, a pass that gained less than this has its step damped...
constexpr double kDampRise = 2.0;
// ...by this factor.
constexpr double kDampFactor = 0.5;
// Back-off step before any pass gave a number, as a fraction of the start values.
constexpr double kStartStep = 0.01;
// Each NaN log-likelihood in a row shrinks the retreat from p0 by this factor.
constexpr double kBackOff = 10.0;
// prevL before the first number, and dpmax before any step component.
constexpr double kNoValue = -1e20;
}  // namespace scoring

// Rules of the profile-likelihood scan.
namespace profile {
// 2 (L0 - L) = 1 marks the one-sigma point of one parameter.
constexpr double kDelta = 1.0;
// The bisection stops once |d - 1| is within this.
constexpr double kTolerance = 1e-3;
// The first bracket point lies this many curvature errors from the fit.
constexpr int kFirstMultiple = 2;
// Bracket points per parameter: a profile whose d is still below 1 after them
// is too flat on that side (a bin swamped by the noise): the error is a lower
// bound.
constexpr int kMaxBracket = 50;
// Bisection steps per parameter: more than a double interval can be halved
// usefully, so reaching it means the profile jumps across d = 1.
constexpr int kMaxBisect = 60;
}  // namespace profile

// Fitter of one model type T (psd10, lag10 or kovar10) over independent
// segments: one model per segment. The segments are evaluated in parallel,
// each into its own result, and their log-likelihoods, gradients and Fisher
// matrices are added in segment order, so the sums do not depend on the
// number of threads. The models are built one after another, each in place
// in mods (its kernel build splits over the CPUs itself). The constructors
// throw std::invalid_argument when lcs1 is empty (a fitter needs one model)
// or lcs2 is shorter than lcs1.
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
  // Work states for `slots` plain log-likelihoods in flight at once: slot 0
  // is the models' own, every further slot holds a covariance and C^-1 x per
  // segment. The kernels stay in the models, shared.
  void reserve_slots(int slots);
  // The same sum, bit for bit, in the work state of slot (below the reserved
  // count): calls with different slots may run at the same time.
  double loglikelihood(alglib::real_1d_array pars, int slot);
  // Summed log-likelihood, gradient (npar) and Fisher matrix (npar x npar);
  // the caller sizes gradient and fisher.
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher);

  // Scoring ascent from pars (npar values); fitted values in pars, curvature
  // errors sqrt(diag F^-1) in perr (sized by the caller). Prints one trace line
  // per pass, the summary block and the first model's result table. Returns
  // the log-likelihood of the last evaluated pass (before its step). Errors
  // that cannot be computed are NaN, with a warning; a fit that ends without
  // meeting the stop test after kMaxPass passes is warned about too.
  double optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr);
  // The ascent with parameter ifix held at pars[ifix]: returns the profile
  // log-likelihood there. Prints the trace lines only; perr is not read.
  double opti(alglib::real_1d_array pars, alglib::real_1d_array perr, int ifix);
  // Fit, then one-sided profile errors (dir +1 above, -1 below the fit) of the
  // parameters in the first model's what_pars range: the distance to where
  // 2 (L0 - L) = 1. Other entries of perr keep the curvature errors. The scan
  // is bounded; an error it cannot settle is reported with a warning.
  void errors(alglib::real_1d_array& pars, alglib::real_1d_array& perr, int dir);
  // errors upward, then downward; perr the mean of the two.
  void errors_avg(alglib::real_1d_array& pars, alglib::real_1d_array& perr);

  int nmod;             // number of segments and of models
  int nfq;              // number of frequency bins
  std::vector<T> mods;  // one model per segment, in segment order
  int npar;             // number of parameters

 private:
  // What one run of ascent passes leaves behind.
  struct ascent_end {
    double logL = 0.0;                 // log-likelihood of the last evaluated pass
    int it = 0;                        // number of the last pass
    bool stopped = false;              // the stop test ended the passes
    bool singular = false;             // ended on a Fisher matrix that cannot be inverted
    bool singular_reduced = false;     // ...the block of the free parameters of a reduced pass
    alglib::real_1d_array gradient;    // of the last evaluated pass
    alglib::real_2d_array fisher_inv;  // inverse from the latest full solve
    bool have_inv = false;
    int inv_pass = 0;                   // pass of that full solve
    alglib::real_2d_array last_fisher;  // Fisher matrix of the last pass that gave a number
    bool last_fisher_finite = false;
    bool had_number = false;  // some pass gave a log-likelihood that is a number
  };
  // The passes of the ascent from p, which ends at the last parameters. With
  // ifix < 0 every parameter is free unless its gradient is negligible; with
  // ifix >= 0 parameter ifix is held and every pass solves for the others.
  void ascend(alglib::real_1d_array& p, int ifix, ascent_end& end);
  // Curvature errors of a fit that ended without a usable full solve: the
  // inverse of its last pass's Fisher matrix into inv. False, with the reason
  // in why, when there is no such pass or its matrix is not finite or cannot
  // be inverted.
  bool last_pass_inverse(const ascent_end& end, alglib::real_2d_array& inv, std::string& why);
  void check_segments(std::size_t n1, std::size_t n2) const;
  // Takes npar and nfq from the first model and sizes the segment results.
  void finish_construction();

  // Each segment's log-likelihood, gradient (npar) and Fisher matrix
  // (npar x npar) of the latest evaluation, before they are added.
  std::vector<double> seg_logL_;
  std::vector<alglib::real_1d_array> seg_gradient_;
  std::vector<alglib::real_2d_array> seg_fisher_;
  // Slots 1, 2, ... of reserve_slots: per slot, each segment's work state and
  // log-likelihood.
  std::vector<std::vector<mod_work>> slot_work_;
  std::vector<std::vector<double>> slot_logL_;

  // While errors scans a parameter, held fits that stop on a singular Fisher
  // matrix (a parameter without support in the data runs off) are counted
  // here and reported once for the scanned parameter instead of once each.
  bool in_scan_ = false;
  int held_fits_ = 0;
  int held_singular_ = 0;
};

// F^-1 of the symmetric positive-definite F (lower triangle read, overwritten
// by its Cholesky factor), n x n, against the identity ident. False when F
// cannot be factorised or the solver does not report success.
inline bool invert_fisher(alglib::real_2d_array& f, int n, const alglib::real_2d_array& ident,
                          alglib::real_2d_array& inv, alglib::ae_int_t& status,
                          alglib::densesolverreport& report) {
  if (!alglib::spdmatrixcholesky(f, n, false)) return false;
  alglib::spdmatrixcholeskysolvem(f, n, false, ident, n, status, report, inv);
  return status == 1;
}

template <class T>
void Mod<T>::check_segments(std::size_t n1, std::size_t n2) const {
  if (n1 == 0) throw std::invalid_argument("a fitter needs at least one segment");
  if (n2 < n1) throw std::invalid_argument("the second curve list is shorter than the first");
}

template <class T>
void Mod<T>::finish_construction() {
  npar = mods[0].npar;
  nfq = mods[0].nfq;
  seg_logL_.assign(mods.size(), 0.0);
  seg_gradient_.resize(mods.size());
  seg_fisher_.resize(mods.size());
  for (std::size_t k = 0; k < mods.size(); ++k) {
    seg_gradient_[k].setlength(npar);
    seg_fisher_[k].setlength(npar, npar);
  }
}

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, alglib::real_1d_array fqL)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  check_segments(lcs1.size(), lcs1.size());
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.emplace_back(lcs1[k], fqL);
  finish_construction();
}

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  check_segments(lcs1.size(), lcs2.size());
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.emplace_back(lcs1[k], lcs2[k], fqL);
  finish_construction();
}

template <class T>
Mod<T>::Mod(std::vector<lcurve> lcs1, std::vector<lcurve> lcs2, alglib::real_1d_array fqL,
            alglib::real_1d_array psds)
    : nmod(static_cast<int>(lcs1.size())), nfq(0), npar(0) {
  check_segments(lcs1.size(), lcs2.size());
  mods.reserve(lcs1.size());
  for (int k = 0; k < nmod; ++k) mods.emplace_back(lcs1[k], lcs2[k], fqL, psds);
  finish_construction();
}

template <class T>
double Mod<T>::loglikelihood(alglib::real_1d_array pars) {
  parallel_for(nmod, [&](int k) { seg_logL_[k] = mods[k].loglikelihood(pars); });
  double sum = 0.0;
  for (int k = 0; k < nmod; ++k) sum += seg_logL_[k];
  return sum;
}

template <class T>
void Mod<T>::reserve_slots(int slots) {
  const std::size_t extra = slots > 1 ? static_cast<std::size_t>(slots - 1) : 0;
  slot_work_.resize(extra);
  slot_logL_.resize(extra);
  for (std::size_t s = 0; s < extra; ++s) {
    slot_work_[s].resize(mods.size());
    slot_logL_[s].assign(mods.size(), 0.0);
    for (std::size_t k = 0; k < mods.size(); ++k) slot_work_[s][k].size(mods[k].n);
  }
}

template <class T>
double Mod<T>::loglikelihood(alglib::real_1d_array pars, int slot) {
  if (slot == 0) return loglikelihood(pars);
  if (slot < 0 || slot > static_cast<int>(slot_work_.size()))
    throw std::out_of_range("no work state reserved for slot " + std::to_string(slot));
  std::vector<mod_work>& work = slot_work_[static_cast<std::size_t>(slot - 1)];
  std::vector<double>& seg = slot_logL_[static_cast<std::size_t>(slot - 1)];
  const T* models = mods.data();
  parallel_for(nmod, [&](int k) { seg[k] = models[k].loglikelihood(pars, work[k]); });
  double sum = 0.0;
  for (int k = 0; k < nmod; ++k) sum += seg[k];
  return sum;
}

template <class T>
void Mod<T>::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                         alglib::real_2d_array& fisher) {
  parallel_for(nmod, [&](int k) {
    mods[k].dlikelihood(pars, seg_logL_[k], seg_gradient_[k], seg_fisher_[k]);
  });
  logL = 0.0;
  for (int i = 0; i < npar; ++i) {
    gradient[i] = 0.0;
    for (int j = 0; j < npar; ++j) fisher[i][j] = 0.0;
  }
  for (int k = 0; k < nmod; ++k) {
    const alglib::real_1d_array& g = seg_gradient_[k];
    const alglib::real_2d_array& f = seg_fisher_[k];
    logL += seg_logL_[k];
    for (int i = 0; i < npar; ++i) {
      gradient[i] += g[i];
      for (int j = 0; j < npar; ++j) fisher[i][j] += f[i][j];
    }
  }
}

// A number in the streams' default format, for the warnings.
inline std::string fit_number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

template <class T>
void Mod<T>::ascend(alglib::real_1d_array& p, int ifix, ascent_end& end) {
  using namespace scoring;
  alglib::real_1d_array p0, dpar, gradient, gb;
  alglib::real_2d_array fisher, fisher_inv, identity, fb, xb, ib;
  p0.setlength(npar);
  dpar.setlength(npar);
  gradient.setlength(npar);
  fisher.setlength(npar, npar);
  fisher_inv.setlength(npar, npar);
  identity.setlength(npar, npar);
  for (int i = 0; i < npar; ++i) {
    // A held parameter stays at its value through the back-offs as well.
    dpar[i] = i == ifix ? 0.0 : kStartStep * p[i];
    p0[i] = p[i];
    gradient[i] = 0.0;
    for (int j = 0; j < npar; ++j) {
      identity[i][j] = (i == j) ? 1.0 : 0.0;
      fisher_inv[i][j] = 0.0;
    }
  }
  alglib::ae_int_t status = 0;
  alglib::densesolverreport report;
  std::vector<int> held, free;
  int reduced_size = -1;  // size of the reduced arrays; resized only when it changes
  double prevL = kNoValue;
  double logL = 0.0;
  int it = 1;
  for (; it <= kMaxPass; ++it) {
    dlikelihood(p, logL, gradient, fisher);
    if (std::isnan(logL)) {
      // Retreat towards the last parameters that gave a number, tenfold closer each time.
      for (int i = 0; i < npar; ++i) {
        dpar[i] = dpar[i] / kBackOff;
        p[i] = p0[i] + dpar[i];
      }
      continue;
    }
    const double dL = logL - prevL;
    end.had_number = true;
    // Kept before a full solve overwrites it with its factor.
    bool finite = true;
    for (int i = 0; i < npar && finite; ++i)
      for (int j = 0; j < npar; ++j) finite = finite && std::isfinite(fisher[i][j]);
    end.last_fisher = fisher;
    end.last_fisher_finite = finite;

    // Split: a held ascent holds ifix; otherwise parameters whose gradient is
    // negligible wait while the others move.
    held.clear();
    free.clear();
    for (int i = 0; i < npar; ++i) {
      const bool hold = ifix >= 0 ? i == ifix : std::fabs(gradient[i]) < kGradientFloor;
      (hold ? held : free).push_back(i);
    }
    const bool reduced = ifix >= 0 || (!held.empty() && !free.empty());
    bool singular = false;
    double dpmax = kNoValue;
    if (reduced) {
      const int m = static_cast<int>(free.size());
      if (m != reduced_size) {
        fb.setlength(m, m);
        xb.setlength(m, m);
        ib.setlength(m, m);
        gb.setlength(m);
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) ib[a][b] = (a == b) ? 1.0 : 0.0;
        reduced_size = m;
      }
      // Fisher matrix of the free parameters, from the lower triangle.
      for (int a = 0; a < m; ++a) {
        gb[a] = gradient[free[a]];
        for (int b = 0; b < m; ++b)
          fb[a][b] = free[a] >= free[b] ? fisher[free[a]][free[b]] : fisher[free[b]][free[a]];
      }
      singular = m > 0 && !invert_fisher(fb, m, ib, xb, status, report);
      for (int a = 0; a < m; ++a) {
        double step = 0.0;
        if (!singular)
          for (int b = 0; b < m; ++b) step += gb[b] * xb[a][b];
        dpar[free[a]] = step;
        if (std::fabs(step) > dpmax) dpmax = std::fabs(step);
      }
      for (int h : held) dpar[h] = 0.0;
    } else {
      singular = !invert_fisher(fisher, npar, identity, fisher_inv, status, report);
      if (!singular) {
        end.fisher_inv = fisher_inv;
        end.have_inv = true;
        end.inv_pass = it;
      }
      for (int c = 0; c < npar; ++c) {
        double step = 0.0;
        if (!singular)
          for (int i = 0; i < npar; ++i) step += gradient[i] * fisher_inv[c][i];
        dpar[c] = step;
        if (std::fabs(step) > dpmax) dpmax = std::fabs(step);
      }
    }
    if (singular) dpmax = 0.0;  // a zero step: the ascent stops here

    for (int i = 0; i < npar; ++i) p0[i] = p[i];
    if (dL < kDampRise && it >= kDampFromPass)
      for (int i = 0; i < npar; ++i) dpar[i] *= kDampFactor;
    mods[0].step_pars(it, dpar, p);
    print_trace_line(it, dpmax, logL, p, npar);
    if (singular) {
      end.singular = true;
      end.singular_reduced = reduced;
      end.stopped = true;
      break;
    }
    if (dpmax < kStopStep) {
      end.stopped = true;
      break;
    }
    prevL = logL;
  }
  end.logL = logL;
  end.it = it > kMaxPass ? kMaxPass : it;
  end.gradient = gradient;
}

template <class T>
bool Mod<T>::last_pass_inverse(const ascent_end& end, alglib::real_2d_array& inv,
                               std::string& why) {
  if (!end.had_number) {
    why = "no pass of the fit gave a log-likelihood that is a number";
    return false;
  }
  // Only the last pass counts: an older matrix belongs to other parameters.
  if (!end.last_fisher_finite) {
    why = "the Fisher matrix of the fit's last pass is not finite";
    return false;
  }
  alglib::real_2d_array f = end.last_fisher, ident;
  ident.setlength(npar, npar);
  inv.setlength(npar, npar);
  for (int i = 0; i < npar; ++i)
    for (int j = 0; j < npar; ++j) ident[i][j] = (i == j) ? 1.0 : 0.0;
  alglib::ae_int_t status = 0;
  alglib::densesolverreport report;
  if (invert_fisher(f, npar, ident, inv, status, report)) return true;
  why = "the Fisher matrix of the fit's last pass cannot be inverted";
  return false;
}

template <class T>
double Mod<T>::optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  alglib::real_1d_array p;
  p.setlength(npar);
  for (int i = 0; i < npar; ++i) p[i] = pars[i];
  ascent_end end;
  ascend(p, -1, end);

  // Curvature errors from the latest full solve, also when a later reduced
  // pass stopped on its block; without any full solve, from the last pass's
  // Fisher matrix. A full solve that failed leaves them undefined.
  const std::string stop =
      "the fit stopped on a singular Fisher matrix at pass " + std::to_string(end.it);
  const std::string undefined = ": its curvature errors are not defined";
  alglib::real_2d_array inv;
  bool have_errors = false;
  if (end.singular && !end.singular_reduced) {
    warn(stop + undefined);
  } else if (end.have_inv) {
    inv = end.fisher_inv;
    have_errors = true;
    if (end.singular)
      warn(stop + ": its curvature errors are those of the latest full solve, at pass " +
           std::to_string(end.inv_pass));
  } else {
    std::string why;
    have_errors = last_pass_inverse(end, inv, why);
    if (end.singular)
      warn(stop + (have_errors ? ": its curvature errors come from the whole Fisher matrix of "
                                 "that pass"
                               : undefined));
    else if (!have_errors)
      warn(why + undefined);
  }
  if (!end.stopped)
    warn("the fit did not converge in " + std::to_string(scoring::kMaxPass) +
         " passes: its values and errors are not those of a maximum");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < npar; ++i) {
    pars[i] = p[i];
    perr[i] = have_errors ? std::sqrt(inv[i][i]) : nan;
  }

  print_fit_summary(pars, perr, end.gradient, npar);
  mods[0].print_pars(pars, perr);
  return end.logL;
}

template <class T>
double Mod<T>::opti(alglib::real_1d_array pars, alglib::real_1d_array /*perr*/, int ifix) {
  const std::string held =
      "the fit with parameter " + std::to_string(ifix) + " held at " + fit_number(pars[ifix]);
  ascent_end end;
  ascend(pars, ifix, end);
  if (in_scan_) {
    ++held_fits_;
    if (end.singular) ++held_singular_;
  } else if (end.singular) {
    warn(held + " stopped on a singular Fisher matrix at pass " + std::to_string(end.it));
  }
  if (!end.stopped)
    warn(held + " did not converge in " + std::to_string(scoring::kMaxPass) + " passes");
  return end.logL;
}

template <class T>
void Mod<T>::errors(alglib::real_1d_array& pars, alglib::real_1d_array& perr, int dir) {
  using namespace profile;
  const double L0 = optimize(pars, perr);
  alglib::real_1d_array fit = pars, werr = perr, trial;
  int first = 0, end = 0;
  mods[0].what_pars(first, end);
  auto report_singular = [this](const std::string& par) {
    if (held_singular_ > 0)
      warn(std::to_string(held_singular_) + " of " + std::to_string(held_fits_) +
           " held fits in the scan of " + par +
           " stopped on a singular Fisher matrix (a parameter the data do not constrain ran "
           "off); their profile values are those where they stopped");
    held_fits_ = 0;
    held_singular_ = 0;
  };
  for (int j = first; j < end; ++j) {
    std::cout << "\n******* par " << j << " *******\n" << std::endl;
    const std::string par = "parameter " + std::to_string(j);
    in_scan_ = true;
    held_fits_ = 0;
    held_singular_ = 0;
    const double x0 = pars[j];
    const double s = werr[j];
    trial = fit;
    if (!(s > 0.0 && std::isfinite(s))) {
      // Without a curvature scale there is no first bracket point.
      warn("the curvature error of " + par + " is " + fit_number(s) +
           ", not a positive number: its profile is not scanned and its error stays " +
           fit_number(s));
      continue;
    }

    // Bracket: points 2 s, 3 s, ... from the fit on the side of dir, until the
    // profile has fallen by d = 1.
    double d = 0.0;
    double xk = x0;
    int k = kFirstMultiple * dir;
    int points = 0;
    while (d < kDelta && points < kMaxBracket) {
      xk = x0 + k * s;
      trial[j] = xk;
      const double Lk = opti(trial, perr, j);
      k += dir;
      d = 2.0 * (L0 - Lk);
      ++points;
    }
    if (d < kDelta) {
      werr[j] = (xk - x0) * dir;
      warn("the error of " + par + " is a lower bound: its profile does not fall far enough on " +
           "that side (d = " + fit_number(d) + " at " + fit_number(werr[j]) + " from the fit, " +
           std::to_string(kMaxBracket) + " bracket points)");
      report_singular(par);
      continue;
    }

    // Bisection between the fit and the last bracket point.
    double lo = x0, hi = xk, x = xk;
    int steps = 0;
    bool unsettled = false;
    while (std::fabs(d - kDelta) > kTolerance) {
      const double mid = (hi + lo) * 0.5;
      if (steps == kMaxBisect || mid == lo || mid == hi) {
        unsettled = true;
        break;
      }
      x = mid;
      trial[j] = x;
      const double Lm = opti(trial, perr, j);
      d = 2.0 * (L0 - Lm);
      std::cout << "+++ " << L0 << " " << Lm << " " << x0 << " " << x << " " << d << std::endl;
      if (d < kDelta)
        lo = x;
      else
        hi = x;
      ++steps;
    }
    werr[j] = (x - x0) * dir;
    if (std::isnan(d))
      warn("the profile of " + par + " is not a number at " + fit_number(x) +
           ": its error is the distance to that point");
    else if (unsettled)
      warn("the error of " + par + " is not settled: its profile jumps across d = 1 between " +
           fit_number(lo) + " and " + fit_number(hi) + " (d = " + fit_number(d) + " at " +
           fit_number(x) + " after " + std::to_string(steps) + " bisection steps)");
    report_singular(par);
  }
  in_scan_ = false;
  pars = fit;
  perr = werr;
  mods[0].print_pars(fit, werr);
}

template <class T>
void Mod<T>::errors_avg(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  alglib::real_1d_array upward, downward;
  upward.setlength(npar);
  downward.setlength(npar);
  errors(pars, upward, +1);
  errors(pars, downward, -1);
  for (int i = 0; i < npar; ++i) perr[i] = (upward[i] + downward[i]) * 0.5;
}

#endif
