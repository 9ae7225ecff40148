#ifndef TDSPEC_FITTING_MOD_H
#define TDSPEC_FITTING_MOD_H

#include <ap.h>
#include <linalg.h>
#include <solvers.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/scan.h"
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
  // Work states for `slots` evaluations in flight at once: slot 0 is the
  // models' own, every further slot holds a work state per segment (sized on
  // its first use: a covariance and C^-1 x for the plain log-likelihood, the
  // gradient's and Fisher matrix's work besides) and the segments' results.
  // The kernels and factors stay in the models, shared.
  void reserve_slots(int slots);
  // The same sums, bit for bit, in the work state of slot (below the
  // reserved count): calls with different slots may run at the same time.
  double loglikelihood(alglib::real_1d_array pars, int slot);
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher, int slot);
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
  // is bounded; an error it cannot settle is reported with a warning. The
  // parameters' scans run at the same time, each held fit in a work state of
  // its own, the bracket points evaluated ahead on idle CPUs; every scan's
  // lines are held and printed in the order of the serial scan, with the same
  // bytes.
  void errors(alglib::real_1d_array& pars, alglib::real_1d_array& perr, int dir);
  // errors upward, then downward, the second fit started from the first; perr
  // the mean of the two. The downward fit runs right after the upward one, so
  // that the scans of both sides run at the same time; the output is that of
  // the two calls one after the other.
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
  // Evaluations use the work state of slot; trace lines go to out.
  void ascend(alglib::real_1d_array& p, int ifix, ascent_end& end, int slot, std::ostream& out);

  // A fit before it is printed: values (as the ascent left them), curvature
  // errors, the last gradient and log-likelihood, and its warnings in order.
  struct fit_outcome {
    alglib::real_1d_array pars, perr, gradient;
    double logL = 0.0;
    std::vector<std::string> warnings;
    std::string trace;  // its trace lines, when held for later
  };
  // The ascent from start, in the models' own work state, with its curvature
  // errors; trace lines to out.
  void fit(const alglib::real_1d_array& start, fit_outcome& r, std::ostream& out);
  // The summary block and the result table of r; its values (as the table
  // leaves them) into pars, its errors into perr. Returns r.logL.
  double print_fit(const fit_outcome& r, alglib::real_1d_array& pars, alglib::real_1d_array& perr);

  // One held fit of a scan, its trace lines held.
  struct held_fit {
    bool started = false;
    bool finished = false;
    double L = 0.0;
    bool singular = false;
    bool stopped = false;
    std::string trace;
  };
  held_fit hold(alglib::real_1d_array trial, int ifix, int slot);
  // One parameter's scan on one side, and the lines and warnings it holds.
  struct scan_task {
    int j = 0;
    std::string par;                 // "parameter j"
    double s = 0.0;                  // curvature error
    bool scanned = false;            // s is a positive number
    std::vector<profile_scan> scan;  // one, when scanned
    std::vector<held_fit> bracket;   // by bracket point, started ahead
    int bracket_started = 0;         // bracket points started: [0, bracket_started)
    held_fit bisect;                 // the bisection step in flight
    std::string text;                // trace and "+++" lines taken
    std::vector<std::string> warnings;
    int held = 0;      // held fits taken
    int singular = 0;  // ...of which stopped on a singular Fisher matrix
  };
  // One side of errors: the fit the scans start from, its errors, and every
  // scanned parameter's scan.
  struct scan_side {
    int dir = 1;
    double L0 = 0.0;
    alglib::real_1d_array fit, werr;
    std::vector<scan_task> tasks;
  };
  void prepare_side(scan_side& side, const alglib::real_1d_array& fit,
                    const alglib::real_1d_array& perr, int dir, double L0);
  // Runs the scans of every side at once, one worker per CPU, each worker's
  // held fits in a work state of its own: the needed fits first, in the
  // order of the sides and parameters, then bracket points ahead.
  void run_scans(const std::vector<scan_side*>& sides);
  // Takes the finished held fits of t in the serial order; true when its
  // scan ended.
  bool advance(scan_side& side, scan_task& t);
  void take(scan_side& side, scan_task& t, const held_fit& h);
  // The held lines of every parameter in order, then the side's result
  // table; pars and perr receive the fit and the scanned errors.
  void print_side(scan_side& side, alglib::real_1d_array& pars, alglib::real_1d_array& perr);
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
  // results.
  struct slot_state {
    std::vector<mod_work> work;
    std::vector<double> logL;
    std::vector<alglib::real_1d_array> gradient;
    std::vector<alglib::real_2d_array> fisher;
  };
  std::vector<slot_state> slots_;
  // Adds the segments' results in segment order.
  void add_segments(const std::vector<double>& seg_logL,
                    const std::vector<alglib::real_1d_array>& seg_gradient,
                    const std::vector<alglib::real_2d_array>& seg_fisher, double& logL,
                    alglib::real_1d_array& gradient, alglib::real_2d_array& fisher) const;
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
  slots_.resize(extra);
  for (slot_state& st : slots_) {
    if (st.work.size() == mods.size()) continue;
    st.work.resize(mods.size());
    st.logL.assign(mods.size(), 0.0);
    st.gradient.resize(mods.size());
    st.fisher.resize(mods.size());
    for (std::size_t k = 0; k < mods.size(); ++k) {
      st.gradient[k].setlength(npar);
      st.fisher[k].setlength(npar, npar);
    }
  }
}

template <class T>
double Mod<T>::loglikelihood(alglib::real_1d_array pars, int slot) {
  if (slot == 0) return loglikelihood(pars);
  if (slot < 0 || slot > static_cast<int>(slots_.size()))
    throw std::out_of_range("no work state reserved for slot " + std::to_string(slot));
  slot_state& st = slots_[static_cast<std::size_t>(slot - 1)];
  const T* models = mods.data();
  parallel_for(nmod, [&](int k) { st.logL[k] = models[k].loglikelihood(pars, st.work[k]); });
  double sum = 0.0;
  for (int k = 0; k < nmod; ++k) sum += st.logL[k];
  return sum;
}

template <class T>
void Mod<T>::add_segments(const std::vector<double>& seg_logL,
                          const std::vector<alglib::real_1d_array>& seg_gradient,
                          const std::vector<alglib::real_2d_array>& seg_fisher, double& logL,
                          alglib::real_1d_array& gradient, alglib::real_2d_array& fisher) const {
  logL = 0.0;
  for (int i = 0; i < npar; ++i) {
    gradient[i] = 0.0;
    for (int j = 0; j < npar; ++j) fisher[i][j] = 0.0;
  }
  for (int k = 0; k < nmod; ++k) {
    const alglib::real_1d_array& g = seg_gradient[k];
    const alglib::real_2d_array& f = seg_fisher[k];
    logL += seg_logL[k];
    for (int i = 0; i < npar; ++i) {
      gradient[i] += g[i];
      for (int j = 0; j < npar; ++j) fisher[i][j] += f[i][j];
    }
  }
}

template <class T>
void Mod<T>::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                         alglib::real_2d_array& fisher) {
  parallel_for(nmod, [&](int k) {
    mods[k].dlikelihood(pars, seg_logL_[k], seg_gradient_[k], seg_fisher_[k]);
  });
  add_segments(seg_logL_, seg_gradient_, seg_fisher_, logL, gradient, fisher);
}

template <class T>
void Mod<T>::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                         alglib::real_2d_array& fisher, int slot) {
  if (slot == 0) return dlikelihood(pars, logL, gradient, fisher);
  if (slot < 0 || slot > static_cast<int>(slots_.size()))
    throw std::out_of_range("no work state reserved for slot " + std::to_string(slot));
  slot_state& st = slots_[static_cast<std::size_t>(slot - 1)];
  parallel_for(nmod, [&](int k) {
    mods[k].dlikelihood(pars, st.logL[k], st.gradient[k], st.fisher[k], st.work[k]);
  });
  add_segments(st.logL, st.gradient, st.fisher, logL, gradient, fisher);
}

template <class T>
void Mod<T>::ascend(alglib::real_1d_array& p, int ifix, ascent_end& end, int slot,
                    std::ostream& out) {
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
    dlikelihood(p, logL, gradient, fisher, slot);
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
    print_trace_line(out, it, dpmax, logL, p, npar);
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
void Mod<T>::fit(const alglib::real_1d_array& start, fit_outcome& r, std::ostream& out) {
  alglib::real_1d_array p;
  p.setlength(npar);
  for (int i = 0; i < npar; ++i) p[i] = start[i];
  ascent_end end;
  ascend(p, -1, end, 0, out);

  // Curvature errors from the latest full solve, also when a later reduced
  // pass stopped on its block; without any full solve, from the last pass's
  // Fisher matrix. A full solve that failed leaves them undefined.
  const std::string stop =
      "the fit stopped on a singular Fisher matrix at pass " + std::to_string(end.it);
  const std::string undefined = ": its curvature errors are not defined";
  alglib::real_2d_array inv;
  bool have_errors = false;
  if (end.singular && !end.singular_reduced) {
    r.warnings.push_back(stop + undefined);
  } else if (end.have_inv) {
    inv = end.fisher_inv;
    have_errors = true;
    if (end.singular)
      r.warnings.push_back(stop +
                           ": its curvature errors are those of the latest full solve, at pass " +
                           std::to_string(end.inv_pass));
  } else {
    std::string why;
    have_errors = last_pass_inverse(end, inv, why);
    if (end.singular)
      r.warnings.push_back(stop + (have_errors
                                       ? ": its curvature errors come from the whole Fisher "
                                         "matrix of that pass"
                                       : undefined));
    else if (!have_errors)
      r.warnings.push_back(why + undefined);
  }
  if (!end.stopped)
    r.warnings.push_back("the fit did not converge in " + std::to_string(scoring::kMaxPass) +
                         " passes: its values and errors are not those of a maximum");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.pars = p;
  r.perr.setlength(npar);
  for (int i = 0; i < npar; ++i) r.perr[i] = have_errors ? std::sqrt(inv[i][i]) : nan;
  r.gradient = end.gradient;
  r.logL = end.logL;
}

template <class T>
double Mod<T>::print_fit(const fit_outcome& r, alglib::real_1d_array& pars,
                         alglib::real_1d_array& perr) {
  for (int i = 0; i < npar; ++i) {
    pars[i] = r.pars[i];
    perr[i] = r.perr[i];
  }
  print_fit_summary(pars, perr, r.gradient, npar);
  mods[0].print_pars(pars, perr);
  return r.logL;
}

template <class T>
double Mod<T>::optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  fit_outcome r;
  fit(pars, r, std::cout);
  for (const std::string& w : r.warnings) warn(w);
  return print_fit(r, pars, perr);
}

template <class T>
double Mod<T>::opti(alglib::real_1d_array pars, alglib::real_1d_array /*perr*/, int ifix) {
  const std::string held =
      "the fit with parameter " + std::to_string(ifix) + " held at " + fit_number(pars[ifix]);
  ascent_end end;
  ascend(pars, ifix, end, 0, std::cout);
  if (end.singular)
    warn(held + " stopped on a singular Fisher matrix at pass " + std::to_string(end.it));
  if (!end.stopped)
    warn(held + " did not converge in " + std::to_string(scoring::kMaxPass) + " passes");
  return end.logL;
}

template <class T>
typename Mod<T>::held_fit Mod<T>::hold(alglib::real_1d_array trial, int ifix, int slot) {
  std::ostringstream out;
  ascent_end end;
  ascend(trial, ifix, end, slot, out);
  held_fit h;
  h.started = true;
  h.finished = true;
  h.L = end.logL;
  h.singular = end.singular;
  h.stopped = end.stopped;
  h.trace = out.str();
  return h;
}

template <class T>
void Mod<T>::prepare_side(scan_side& side, const alglib::real_1d_array& fit,
                          const alglib::real_1d_array& perr, int dir, double L0) {
  side.dir = dir;
  side.L0 = L0;
  side.fit = fit;
  side.werr = perr;
  int first = 0, end = 0;
  mods[0].what_pars(first, end);
  for (int j = first; j < end; ++j) {
    scan_task t;
    t.j = j;
    t.par = "parameter " + std::to_string(j);
    t.s = side.werr[j];
    // Without a curvature scale there is no first bracket point.
    t.scanned = t.s > 0.0 && std::isfinite(t.s);
    if (t.scanned) {
      t.scan.emplace_back(L0, side.fit[j], t.s, dir);
      t.bracket.resize(profile::kMaxBracket);
    }
    side.tasks.push_back(std::move(t));
  }
}

template <class T>
void Mod<T>::take(scan_side& side, scan_task& t, const held_fit& h) {
  profile_scan& scan = t.scan[0];
  t.text += h.trace;
  // Held fits that stop on a singular Fisher matrix (a parameter without
  // support in the data runs off) are reported once for the scanned
  // parameter instead of once each.
  ++t.held;
  if (h.singular) ++t.singular;
  if (!h.stopped)
    t.warnings.push_back("the fit with parameter " + std::to_string(t.j) + " held at " +
                         fit_number(scan.next_value()) + " did not converge in " +
                         std::to_string(scoring::kMaxPass) + " passes");
  std::ostringstream lines;
  scan.take(h.L, lines);
  t.text += lines.str();
  if (!scan.done()) return;
  side.werr[t.j] = scan.error();
  const std::string trouble = scan.trouble(t.par);
  if (!trouble.empty()) t.warnings.push_back(trouble);
  if (t.singular > 0)
    t.warnings.push_back(std::to_string(t.singular) + " of " + std::to_string(t.held) +
                         " held fits in the scan of " + t.par +
                         " stopped on a singular Fisher matrix (a parameter the data do not "
                         "constrain ran off); their profile values are those where they stopped");
}

template <class T>
bool Mod<T>::advance(scan_side& side, scan_task& t) {
  profile_scan& scan = t.scan[0];
  while (!scan.done()) {
    if (scan.bracketing()) {
      held_fit& h = t.bracket[static_cast<std::size_t>(scan.bracket_index())];
      if (!h.finished) return false;
      const held_fit taken = std::move(h);
      h.trace.clear();
      take(side, t, taken);
    } else {
      if (!t.bisect.finished) return false;
      const held_fit taken = std::move(t.bisect);
      t.bisect = held_fit();
      take(side, t, taken);
    }
  }
  return true;
}

template <class T>
void Mod<T>::run_scans(const std::vector<scan_side*>& sides) {
  struct entry {
    scan_side* side;
    scan_task* task;
  };
  std::vector<entry> tasks;
  for (scan_side* side : sides)
    for (scan_task& t : side->tasks)
      if (t.scanned) tasks.push_back({side, &t});
  if (tasks.empty()) return;
  const int workers = cpu_count();
  reserve_slots(workers);
  std::mutex mutex;
  std::size_t remaining = tasks.size();
  bool failed = false;

  // The next held fit to run: the one a scan needs next, in the order of the
  // sides and parameters; else the next bracket point ahead of the scan that
  // has the fewest started ahead, within its allowance. Marks it started.
  auto pick = [&](entry& e, held_fit*& h, double& x) {
    for (entry& c : tasks) {
      profile_scan& scan = c.task->scan[0];
      if (scan.done()) continue;
      if (scan.bracketing()) {
        if (scan.bracket_index() < c.task->bracket_started) continue;
        h = &c.task->bracket[static_cast<std::size_t>(c.task->bracket_started++)];
      } else {
        if (c.task->bisect.started) continue;
        h = &c.task->bisect;
      }
      e = c;
      x = scan.next_value();
      h->started = true;
      return true;
    }
    entry* best = nullptr;
    int fewest = profile::kMaxBracket;
    for (entry& c : tasks) {
      profile_scan& scan = c.task->scan[0];
      if (!scan.bracketing() || c.task->bracket_started >= profile::kMaxBracket) continue;
      // A profile that has fallen little after k points is given k points
      // ahead (one at the start): a scan that ends at its first points
      // wastes little, a flat one soon has many in flight.
      const int ahead = c.task->bracket_started - scan.bracket_index();
      if (ahead >= std::max(1, scan.bracket_index())) continue;
      if (ahead < fewest) {
        fewest = ahead;
        best = &c;
      }
    }
    if (best == nullptr) return false;
    const int index = best->task->bracket_started++;
    e = *best;
    h = &best->task->bracket[static_cast<std::size_t>(index)];
    x = best->task->scan[0].bracket_value(index);
    h->started = true;
    return true;
  };

  // Workers still taking held fits. A worker that finds nothing to start
  // retires: every scan then has its next held fit running, so each later one
  // is started by the worker that finished the one before. The CPUs of the
  // retired workers go to the splits of the held fits started after.
  int active = workers;
  parallel_for(workers, [&](int w) {
    std::unique_lock<std::mutex> lock(mutex);
    while (remaining > 0 && !failed) {
      entry e{nullptr, nullptr};
      held_fit* h = nullptr;
      double x = 0.0;
      if (!pick(e, h, x)) {
        --active;
        return;
      }
      alglib::real_1d_array trial = e.side->fit;
      trial[e.task->j] = x;
      const int share = std::max(1, workers / active);
      lock.unlock();
      held_fit result;
      try {
        cpu_share_scope cpus(share);
        result = hold(trial, e.task->j, w);
      } catch (...) {
        lock.lock();
        failed = true;
        throw;
      }
      lock.lock();
      *h = std::move(result);
      if (!e.task->scan[0].done() && advance(*e.side, *e.task)) --remaining;
    }
  });
  reserve_slots(1);
}

template <class T>
void Mod<T>::print_side(scan_side& side, alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  for (const scan_task& t : side.tasks) {
    std::cout << "\n******* par " << t.j << " *******\n" << std::endl;
    if (!t.scanned) {
      warn("the curvature error of " + t.par + " is " + fit_number(t.s) +
           ", not a positive number: its profile is not scanned and its error stays " +
           fit_number(t.s));
      continue;
    }
    std::cout << t.text << std::flush;
    for (const std::string& w : t.warnings) warn(w);
  }
  pars = side.fit;
  perr = side.werr;
  mods[0].print_pars(side.fit, side.werr);
}

template <class T>
void Mod<T>::errors(alglib::real_1d_array& pars, alglib::real_1d_array& perr, int dir) {
  const double L0 = optimize(pars, perr);
  scan_side side;
  prepare_side(side, pars, perr, dir, L0);
  run_scans({&side});
  print_side(side, pars, perr);
}

template <class T>
void Mod<T>::errors_avg(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  alglib::real_1d_array upward, downward;
  upward.setlength(npar);
  downward.setlength(npar);
  const double L_up = optimize(pars, upward);
  scan_side up;
  prepare_side(up, pars, upward, +1, L_up);
  // The downward fit starts from the upward one; its lines wait for the
  // upward scans.
  fit_outcome down_fit;
  std::ostringstream trace;
  fit(pars, down_fit, trace);
  down_fit.trace = trace.str();
  alglib::real_1d_array down_start = down_fit.pars;
  mods[0].normalise_pars(down_start);
  scan_side down;
  prepare_side(down, down_start, down_fit.perr, -1, down_fit.logL);

  run_scans({&up, &down});
  print_side(up, pars, upward);
  std::cout << down_fit.trace << std::flush;
  for (const std::string& w : down_fit.warnings) warn(w);
  print_fit(down_fit, pars, downward);
  print_side(down, pars, downward);
  for (int i = 0; i < npar; ++i) perr[i] = (upward[i] + downward[i]) * 0.5;
}

#endif
