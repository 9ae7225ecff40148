#ifndef TDSPEC_FITTING_ASCENT_H
#define TDSPEC_FITTING_ASCENT_H

// The parts of the Fisher-scoring ascent that do not depend on the fitter:
// its rules, the solve for the step, and the guard against a cycle of the
// step clamp. Mod::ascend (Mod.h) runs the passes with them.

#include <ap.h>
#include <linalg.h>
#include <solvers.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "models/step.h"

// Rules of the Fisher-scoring ascent.
namespace scoring {
// Passes per ascent; a fit that has not met the stop test by then is reported.
constexpr int kMaxPass = 400;
// Converged once every step component is smaller than this...
constexpr double kStopStep = step_rules::kStopStep;
// ...and the log-likelihood changed by less than this in that pass. A small
// step on a likelihood that still moves means that the Fisher matrix
// overstates the curvature along some direction (a ridge, such as a bin whose
// coherence is close to 1), not that the maximum is reached.
constexpr double kStopRise = 1e-3;
// Once the step condition has twice been met with the log-likelihood still
// rising, the ascent of a model whose gradient is exact tries, every other
// pass, its step scaled by 2, 4, ... up to 2^kMaxDoublings, then plus
// multiples of the move since the previous search (plain evaluations, no
// gradient), and takes what raises the log-likelihood most.
constexpr int kMaxDoublings = 12;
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

// Whether model T's gradient is that of its log-likelihood (T declares
// kGradientIsExact true). The power-spectrum and lag models leave their
// extension terms out of the gradient: their fits end where that gradient
// vanishes, which is not the maximum, so a search for a higher
// log-likelihood would lead them away from it.
template <class T, class = void>
struct gradient_is_exact {
  static constexpr bool value = false;
};
template <class T>
struct gradient_is_exact<T, std::void_t<decltype(T::kGradientIsExact)>> {
  static constexpr bool value = T::kGradientIsExact;
};

// F^-1 of the symmetric positive-definite F (lower triangle read, overwritten
// by its Cholesky factor), n x n, against the identity ident. False when F
// cannot be factorised, the solver does not report success, or the inverse
// is not finite.
inline bool invert_fisher(alglib::real_2d_array& f, int n, const alglib::real_2d_array& ident,
                          alglib::real_2d_array& inv, alglib::ae_int_t& status,
                          alglib::densesolverreport& report) {
  if (!alglib::spdmatrixcholesky(f, n, false)) return false;
  alglib::spdmatrixcholeskysolvem(f, n, false, ident, n, status, report, inv);
  if (status != 1) return false;
  // A Fisher matrix whose entries fell into the subnormal range (the powers
  // 10^p of bins that ran off towards zero multiply in pairs) has an inverse
  // beyond the largest double: a step or an error taken from it would be
  // inf or nan, so the matrix counts as singular.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (!std::isfinite(inv[i][j])) return false;
  return true;
}

// The scoring step of one pass, dpar = F^-1 g, over all parameters or over
// the free ones. Sized once per ascent; the reduced arrays are resized only
// when the number of free parameters changes.
class scoring_solver {
 public:
  struct result {
    double dpmax = scoring::kNoValue;  // largest |step component| that is a number
    bool singular = false;             // the (reduced) Fisher matrix cannot be inverted
    bool reduced = false;              // solved over the free parameters only
  };

  explicit scoring_solver(int npar) : npar_(npar) {
    fisher_inv_.setlength(npar, npar);
    identity_.setlength(npar, npar);
    set_identity(identity_, npar);
    for (int i = 0; i < npar; ++i)
      for (int j = 0; j < npar; ++j) fisher_inv_[i][j] = 0.0;
  }

  // Held parameters: ifix alone when ifix >= 0, else those whose |gradient|
  // is below kGradientFloor. With some held and some free the step solves the
  // free block of the Fisher matrix (its lower triangle, mirrored) and is 0
  // for the held ones; otherwise it solves the whole matrix, whose lower
  // triangle becomes its Cholesky factor, and inverse() is renewed. A matrix
  // that cannot be inverted gives a zero step with dpmax 0.
  result solve(int ifix, const alglib::real_1d_array& gradient, alglib::real_2d_array& fisher,
               alglib::real_1d_array& dpar) {
    split(ifix, gradient);
    result r;
    r.reduced = ifix >= 0 || (!held_.empty() && !free_.empty());
    if (r.reduced)
      r.singular = solve_reduced(gradient, fisher, dpar, r.dpmax);
    else
      r.singular = solve_full(gradient, fisher, dpar, r.dpmax);
    if (r.singular) r.dpmax = 0.0;  // a zero step: the ascent stops here
    return r;
  }

  // F^-1 of the latest full solve that succeeded (zeros before any).
  const alglib::real_2d_array& inverse() const { return fisher_inv_; }

 private:
  void split(int ifix, const alglib::real_1d_array& gradient) {
    held_.clear();
    free_.clear();
    for (int i = 0; i < npar_; ++i) {
      const bool hold = ifix >= 0 ? i == ifix : std::fabs(gradient[i]) < scoring::kGradientFloor;
      (hold ? held_ : free_).push_back(i);
    }
  }

  bool solve_reduced(const alglib::real_1d_array& gradient, const alglib::real_2d_array& fisher,
                     alglib::real_1d_array& dpar, double& dpmax) {
    const int m = static_cast<int>(free_.size());
    if (m != reduced_size_) {
      fb_.setlength(m, m);
      xb_.setlength(m, m);
      ib_.setlength(m, m);
      gb_.setlength(m);
      set_identity(ib_, m);
      reduced_size_ = m;
    }
    // Fisher matrix of the free parameters, from the lower triangle.
    for (int a = 0; a < m; ++a) {
      gb_[a] = gradient[free_[a]];
      for (int b = 0; b < m; ++b)
        fb_[a][b] = free_[a] >= free_[b] ? fisher[free_[a]][free_[b]] : fisher[free_[b]][free_[a]];
    }
    const bool singular = m > 0 && !invert_fisher(fb_, m, ib_, xb_, status_, report_);
    for (int a = 0; a < m; ++a) {
      double step = 0.0;
      if (!singular)
        for (int b = 0; b < m; ++b) step += gb_[b] * xb_[a][b];
      dpar[free_[a]] = step;
      if (std::fabs(step) > dpmax) dpmax = std::fabs(step);
    }
    for (int h : held_) dpar[h] = 0.0;
    return singular;
  }

  bool solve_full(const alglib::real_1d_array& gradient, alglib::real_2d_array& fisher,
                  alglib::real_1d_array& dpar, double& dpmax) {
    const bool singular = !invert_fisher(fisher, npar_, identity_, fisher_inv_, status_, report_);
    for (int c = 0; c < npar_; ++c) {
      double step = 0.0;
      if (!singular)
        for (int i = 0; i < npar_; ++i) step += gradient[i] * fisher_inv_[c][i];
      dpar[c] = step;
      if (std::fabs(step) > dpmax) dpmax = std::fabs(step);
    }
    return singular;
  }

  int npar_;
  alglib::real_2d_array fisher_inv_, identity_, fb_, xb_, ib_;
  alglib::real_1d_array gb_;
  std::vector<int> held_, free_;
  int reduced_size_ = -1;
  alglib::ae_int_t status_ = 0;
  alglib::densesolverreport report_;
};

// Breaks a cycle of the models' step clamp. A component that the clamp cuts
// in two passes in a row with opposite signs swings between two points (the
// damping of slow passes comes before the clamp and cannot stop it). At such
// an alternation its step is cut to half the clamped step, and that half
// becomes the component's cap for the rest of the ascent; each further
// alternation halves the cap again, so the swing closes in on the point
// between. Components the clamp leaves alone are not touched, so an ascent
// without such a cycle takes exactly its plain steps.
class clamp_cycle_guard {
 public:
  explicit clamp_cycle_guard(int npar) : last_sign_(npar, 0), cap_(npar, HUGE_VAL), npar_(npar) {
    tp_.setlength(npar);
    td_.setlength(npar);
  }

  // Before model.step_pars(it, dpar, p): applies the model's rule to copies
  // to see which components it clamps, then caps dpar in place.
  template <class Model>
  void apply(Model& model, int it, const alglib::real_1d_array& p, alglib::real_1d_array& dpar) {
    for (int i = 0; i < npar_; ++i) {
      tp_[i] = p[i];
      td_[i] = dpar[i];
    }
    model.step_pars(it, td_, tp_);
    for (int i = 0; i < npar_; ++i) {
      double c = td_[i];
      bool clamped = !std::isnan(dpar[i]) && c != dpar[i];
      bool capped = false;
      if (std::fabs(c) > cap_[i]) {
        c = std::copysign(cap_[i], c);
        clamped = capped = true;
      }
      if (!clamped) {
        last_sign_[i] = 0;
        continue;
      }
      const int sign = c > 0.0 ? 1 : -1;
      if (last_sign_[i] == -sign) {
        cap_[i] = 0.5 * std::fabs(c);
        c = sign * cap_[i];
        capped = true;
      }
      last_sign_[i] = sign;
      if (capped) dpar[i] = c;
    }
  }

 private:
  std::vector<int> last_sign_;  // sign of the component's clamp in the previous pass, 0: none
  std::vector<double> cap_;     // the component's own bound on |step|
  alglib::real_1d_array tp_, td_;
  int npar_;
};

#endif
