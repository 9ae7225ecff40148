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

#include "fitting/ascent.h"
#include "fitting/scan.h"
#include "fitting/warning.h"
#include "models/fit_output.h"
#include "models/lcurve.h"
#include "models/mod.h"
#include "models/parallel.h"
#include "models/text.h"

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
    bool had_number = false;   // some pass gave a log-likelihood that is a number
    int last_number_pass = 0;  // the last pass that gave a number
    // Change of the log-likelihood in the last pass that gave a number, over
    // the one before (NaN when there was no earlier number); the ascent ended
    // still rising when it is at least scoring::kStopRise.
    double rise = std::numeric_limits<double>::quiet_NaN();
    bool still_rising() const { return rise >= scoring::kStopRise; }
    // A pass that gave a number: its Fisher matrix (npar x npar), and whether
    // every entry is finite.
    void keep_fisher(const alglib::real_2d_array& fisher, int npar) {
      had_number = true;
      bool finite = true;
      for (int i = 0; i < npar && finite; ++i)
        for (int j = 0; j < npar; ++j) finite = finite && std::isfinite(fisher[i][j]);
      last_fisher = fisher;
      last_fisher_finite = finite;
    }
  };
  // The passes of the ascent from p, which ends at the last parameters. With
  // ifix < 0 every parameter is free unless its gradient is negligible; with
  // ifix >= 0 parameter ifix is held and every pass solves for the others.
  // Evaluations use the work state of slot; trace lines go to out.
  void ascend(alglib::real_1d_array& p, int ifix, ascent_end& end, int slot, std::ostream& out);
  // Work state of the expansion (scoring::kMaxDoublings), sized once per ascent.
  struct expansion {
    explicit expansion(int npar);
    // The step condition met while the log-likelihood rose. A small step
    // after a large gain is the last step of a quadratic approach to the
    // maximum: the plain step is taken, and the next pass shows whether the
    // log-likelihood has settled. Met a second time, it marks a ridge.
    void arm() {
      on = armed;
      armed = true;
    }
    bool armed = false;      // the step condition was met while the log-likelihood rose...
    bool on = false;         // ...and once more: the passes search
    bool searched = false;   // the previous pass searched: this one takes the plain step
    bool have_mark = false;  // mark holds the parameters of the previous search
    alglib::real_1d_array zero, mark, move, base, trial, step;
  };
  // Largest scale s = 2^k, k from first to kMaxDoublings, doubling while the
  // log-likelihood at the model's step base + s dir from p still grows above
  // best (updated); 0 when the first scale gives no rise.
  // Evaluations in the work state of slot.
  double line_scale(int it, const alglib::real_1d_array& p, const alglib::real_1d_array& base,
                    const alglib::real_1d_array& dir, int first, double& best, expansion& x,
                    int slot);
  // The step of a searching pass, in place of dpar: the scoring step scaled by
  // the best of 2, 4, ..., then plus the best multiple 1, 2, 4, ... of the
  // move since the previous search, each kept only where it raises the
  // log-likelihood logL at p.
  void expand_step(int it, const alglib::real_1d_array& p, double logL, alglib::real_1d_array& dpar,
                   expansion& x, int slot);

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
  // The warnings on how the fit ended, in order, into r.warnings: cause (how
  // its errors came about, if anything went wrong there), a fit still rising,
  // passes that ran out; values or errors that are not finite are named in
  // the first of cause and the ran-out warning that is given. Reads r.pars
  // and r.perr.
  void end_warnings(const ascent_end& end, std::string cause, fit_outcome& r) const;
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
    bool had_number = false;   // some pass gave a number...
    int last_number_pass = 0;  // ...the last of them
    bool rising = false;       // ended with its log-likelihood still rising...
    double rise = 0.0;         // ...by this in its last pass
    std::string trace;
  };
  held_fit hold(alglib::real_1d_array trial, int ifix, int slot);
  // What a held fit that did not meet the stop test says after "the fit
  // with parameter j held at x", or an empty string when it did.
  static std::string not_converged(bool stopped, bool had_number, int last_number_pass);
  static std::string not_converged(const ascent_end& end) {
    return not_converged(end.stopped, end.had_number, end.last_number_pass);
  }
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
    int rising = 0;    // ...of which ended still rising, by up to rise (to rise_logL)
    double rise = 0.0, rise_logL = 0.0;
    // The best profile value taken, in the serial order, and where.
    double best = -HUGE_VAL, best_x = 0.0;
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
  // A scanned parameter's scan on its side, for the workers of run_scans.
  struct scan_entry {
    scan_side* side;
    scan_task* task;
  };
  // The next held fit to run: the one a scan needs next, in the order of the
  // sides and parameters; else the next bracket point ahead of the scan that
  // has the fewest started ahead, within its allowance. Marks it started and
  // gives its scan, its slot in that scan and its trial value; false when
  // there is none to start.
  static bool pick_held_fit(std::vector<scan_entry>& tasks, scan_entry& e, held_fit*& h, double& x);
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
Mod<T>::expansion::expansion(int npar) {
  for (alglib::real_1d_array* v : {&zero, &mark, &move, &base, &trial, &step}) v->setlength(npar);
  for (int i = 0; i < npar; ++i) zero[i] = 0.0;
}

template <class T>
double Mod<T>::line_scale(int it, const alglib::real_1d_array& p, const alglib::real_1d_array& base,
                          const alglib::real_1d_array& dir, int first, double& best, expansion& x,
                          int slot) {
  double scale = 0.0;
  for (int k = first; k <= scoring::kMaxDoublings; ++k) {
    const double s = std::ldexp(1.0, k);
    for (int i = 0; i < npar; ++i) {
      x.trial[i] = p[i];
      x.step[i] = base[i] + s * dir[i];
    }
    // The model's own rule, clamp and all: the point tried is the point taken.
    mods[0].step_pars(it, x.step, x.trial);
    const double L = loglikelihood(x.trial, slot);
    if (!(L > best)) break;
    best = L;
    scale = s;
  }
  return scale;
}

template <class T>
void Mod<T>::expand_step(int it, const alglib::real_1d_array& p, double logL,
                         alglib::real_1d_array& dpar, expansion& x, int slot) {
  // Along a ridge the scoring step covers only the fraction of the way that
  // the observed curvature is of the Fisher matrix's: scale it up.
  double best = logL;
  double scale = line_scale(it, p, x.zero, dpar, 1, best, x, slot);
  if (scale == 0.0) scale = 1.0;
  // Successive steps zigzag across a curved ridge; the move over the last
  // search and the plain pass after it points along the ridge.
  double along = 0.0;
  if (x.have_mark) {
    for (int i = 0; i < npar; ++i) {
      x.move[i] = p[i] - x.mark[i];
      x.base[i] = scale * dpar[i];
    }
    along = line_scale(it, p, x.base, x.move, 0, best, x, slot);
  }
  for (int i = 0; i < npar; ++i) x.mark[i] = p[i];
  x.have_mark = true;
  if (scale != 1.0)
    for (int i = 0; i < npar; ++i) dpar[i] *= scale;
  if (along != 0.0)
    for (int i = 0; i < npar; ++i) dpar[i] += along * x.move[i];
}

template <class T>
void Mod<T>::ascend(alglib::real_1d_array& p, int ifix, ascent_end& end, int slot,
                    std::ostream& out) {
  using namespace scoring;
  alglib::real_1d_array p0, dpar, gradient;
  alglib::real_2d_array fisher;
  p0.setlength(npar);
  dpar.setlength(npar);
  gradient.setlength(npar);
  fisher.setlength(npar, npar);
  for (int i = 0; i < npar; ++i) {
    // A held parameter stays at its value through the back-offs as well.
    dpar[i] = i == ifix ? 0.0 : kStartStep * p[i];
    p0[i] = p[i];
    gradient[i] = 0.0;
  }
  scoring_solver solver(npar);
  clamp_cycle_guard guard(npar);
  bool have_prev = false;  // some earlier pass gave a number
  expansion grow(npar);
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
    end.rise = have_prev ? dL : std::numeric_limits<double>::quiet_NaN();
    end.last_number_pass = it;
    end.keep_fisher(fisher, npar);  // before a full solve overwrites it with its factor

    const scoring_solver::result step = solver.solve(ifix, gradient, fisher, dpar);
    if (!step.reduced && !step.singular) {
      end.fisher_inv = solver.inverse();
      end.have_inv = true;
      end.inv_pass = it;
    }
    // Settled unless the log-likelihood still rose. The first number has
    // nothing to compare with, and a change that is not a number (an infinite
    // log-likelihood) cannot be followed. A fall is no sign of a ridge: the
    // power-spectrum and lag models leave their extension terms out of the
    // gradient, so their fits end where that gradient vanishes, which may lie
    // below a point they passed.
    const bool settled = !have_prev || !(dL >= kStopRise);
    const bool small_step = step.dpmax < kStopStep;
    const bool converged = small_step && settled;
    if (small_step && !settled && !step.singular && gradient_is_exact<T>::value) grow.arm();

    for (int i = 0; i < npar; ++i) p0[i] = p[i];
    // Once expanding, the searches take the place of the damping of slow passes.
    if (dL < kDampRise && it >= kDampFromPass && !grow.on)
      for (int i = 0; i < npar; ++i) dpar[i] *= kDampFactor;
    guard.apply(mods[0], it, p, dpar);
    // Searching passes alternate with plain ones, whose scoring step settles
    // the directions across the ridge that a long step has disturbed.
    const bool search = grow.on && !grow.searched && !step.singular && !converged;
    if (search) expand_step(it, p, logL, dpar, grow, slot);
    grow.searched = search;
    mods[0].step_pars(it, dpar, p);
    print_trace_line(out, it, step.dpmax, logL, p, npar);
    if (step.singular) {
      end.singular = true;
      end.singular_reduced = step.reduced;
      end.stopped = true;
      break;
    }
    if (converged) {
      end.stopped = true;
      break;
    }
    prevL = logL;
    have_prev = true;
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
  set_identity(ident, npar);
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
  std::string cause;  // the one warning about how the fit ended, if any
  if (end.singular && !end.singular_reduced) {
    cause = stop + undefined;
  } else if (end.have_inv) {
    inv = end.fisher_inv;
    have_errors = true;
    if (end.singular)
      cause = stop + ": its curvature errors are those of the latest full solve, at pass " +
              std::to_string(end.inv_pass);
  } else {
    std::string why;
    have_errors = last_pass_inverse(end, inv, why);
    if (end.singular)
      cause = stop + (have_errors ? ": its curvature errors come from the whole Fisher matrix of "
                                    "that pass"
                                  : undefined);
    else if (!have_errors)
      cause = end.had_number ? why + undefined
                             : "no pass of the fit gave a log-likelihood that is a number in " +
                                   std::to_string(scoring::kMaxPass) +
                                   " passes: its values are the last tried and its curvature "
                                   "errors are not defined";
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.pars = p;
  r.perr.setlength(npar);
  for (int i = 0; i < npar; ++i) r.perr[i] = have_errors ? std::sqrt(inv[i][i]) : nan;
  end_warnings(end, cause, r);
  r.gradient = end.gradient;
  r.logL = end.logL;
}

template <class T>
void Mod<T>::end_warnings(const ascent_end& end, std::string cause, fit_outcome& r) const {
  // Not converged: the passes ran out, or every pass after the last number
  // was nan, so the trace ends before pass kMaxPass.
  // Without any number, cause says so already.
  std::string ran_out;
  if (!end.stopped && end.had_number)
    ran_out = "the fit" + not_converged(end) +
              (end.last_number_pass < scoring::kMaxPass ? ", so" : ":") +
              " its values and errors are not those of a maximum";
  // Values or errors that are not finite are named, with the pass, in the
  // one warning on how the fit ended.
  const std::string bad = non_finite_parameters(r.pars, r.perr, npar);
  if (!bad.empty()) {
    const int pass = end.had_number ? end.last_number_pass : end.it;
    if (!ran_out.empty())
      ran_out += " (" + bad + ")";
    else if (!cause.empty())
      cause += " (" + bad + ")";
    else
      cause = "the fit ended at pass " + std::to_string(pass) +
              " with values or errors that are not finite: " + bad;
  }
  if (!cause.empty()) r.warnings.push_back(cause);
  if (end.still_rising())
    r.warnings.push_back("the fit ended at pass " + std::to_string(end.it) +
                         " with its log-likelihood still rising: by " + fit_number(end.rise) +
                         " in that pass, to " + fit_number(end.logL));
  if (!ran_out.empty()) r.warnings.push_back(ran_out);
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
  if (end.still_rising())
    warn(held + " ended at pass " + std::to_string(end.it) +
         " with its log-likelihood still rising: by " + fit_number(end.rise) +
         " in that pass, to " + fit_number(end.logL));
  const std::string ran_out = not_converged(end);
  if (!ran_out.empty()) warn(held + ran_out);
  return end.logL;
}

template <class T>
std::string Mod<T>::not_converged(bool stopped, bool had_number, int last_number_pass) {
  // As for the fit itself: the passes that ran out may have ended in nan.
  const std::string passes = std::to_string(scoring::kMaxPass);
  if (stopped) return "";
  if (!had_number) return " gave no log-likelihood that is a number in " + passes + " passes";
  if (last_number_pass < scoring::kMaxPass)
    return " did not converge: no pass after pass " + std::to_string(last_number_pass) + " of " +
           passes + " gave a log-likelihood that is a number";
  return " did not converge in " + passes + " passes";
}

// The profile errors' members.
#include "fitting/Mod_errors.h"

#endif
