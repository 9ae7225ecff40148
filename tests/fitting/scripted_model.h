#ifndef TDSPEC_TESTS_FITTING_SCRIPTED_MODEL_H
#define TDSPEC_TESTS_FITTING_SCRIPTED_MODEL_H

#include <ap.h>

#include <functional>
#include <mutex>
#include <vector>

#include "fitting/Mod.h"
#include "models/lcurve.h"
#include "models/mod.h"
#include "models/step.h"
#include "support/arrays.h"

// A test-only model whose log-likelihood, gradient and Fisher matrix come from
// a rule the test writes, so that the ascent's rules can be checked on values
// chosen by hand. Its dlikelihood hides the base's (the fitter calls it
// through the model type); every parameter vector it sees is recorded.
class scripted : public mod {
 public:
  // p: parameters of this call; call: 1 for the first evaluation.
  using rule = std::function<void(const alglib::real_1d_array& p, int call, double& logL,
                                  alglib::real_1d_array& gradient, alglib::real_2d_array& fisher)>;

  // The rule and scan range that the next models built take.
  inline static rule next_rule;
  inline static int next_first = 0;
  inline static int next_end = -1;  // -1: every parameter
  // Clamp of the models' step rule for the next models built; 0: the base
  // rule, no clamp.
  inline static double next_clamp = 0.0;

  scripted(lcurve, alglib::real_1d_array fq) : the_rule(next_rule), clamp(next_clamp) {
    nfq = static_cast<int>(fq.length()) - 1;
    npar = nfq;
    fqL = fq;
    first = next_first;
    end = next_end < 0 ? npar : next_end;
  }
  void _C(alglib::real_1d_array) override {}
  void _dC(alglib::real_1d_array, int) override {}
  void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) override {
    if (clamp > 0.0)
      damped_step(npar, it, step_rules::kFullStepFromStart, clamp, dpar, pars);
    else
      mod::step_pars(it, dpar, pars);
  }
  void what_pars(int& f, int& e) override {
    f = first;
    e = end;
  }
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher) {
    std::lock_guard<std::mutex> lock(record);
    ++calls;
    seen.emplace_back(pars.getcontent(), pars.getcontent() + pars.length());
    the_rule(pars, calls, logL, gradient, fisher);
  }

  // The plain log-likelihood of the ascent's trial steps: the rule as the
  // next evaluation would see it, recorded in tried, not counted in calls.
  double loglikelihood(alglib::real_1d_array pars) {
    tried.emplace_back(pars.getcontent(), pars.getcontent() + pars.length());
    mod_work unused;
    return loglikelihood(pars, unused);
  }

  // The same in a work state of a scan's held fit, not recorded.
  double loglikelihood(alglib::real_1d_array pars, mod_work&) const {
    alglib::real_1d_array g;
    alglib::real_2d_array f;
    g.setlength(npar);
    f.setlength(npar, npar);
    double logL = 0.0;
    the_rule(pars, calls + 1, logL, g, f);
    return logL;
  }

  // The rules the tests write give the gradient of their log-likelihood.
  static constexpr bool kGradientIsExact = true;

  // The same in a work state of a scan's held fit: the rule, which must
  // depend on p alone when the held fits of a scan run at the same time.
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher, mod_work&) {
    dlikelihood(pars, logL, gradient, fisher);
  }

  rule the_rule;
  double clamp = 0.0;
  inline static std::mutex record;  // calls and seen, from held fits at once
  int first = 0, end = 0;
  int calls = 0;
  std::vector<std::vector<double>> seen;
  std::vector<std::vector<double>> tried;
};

// A fitter of one scripted model with npar parameters (bin edges 0.1, 0.2, ...).
inline Mod<scripted> scripted_fitter(int npar, scripted::rule r, int first = 0, int end = -1,
                                     double clamp = 0.0) {
  scripted::next_rule = std::move(r);
  scripted::next_clamp = clamp;
  scripted::next_first = first;
  scripted::next_end = end;
  alglib::real_1d_array t, lc, lce, fq;
  t.setlength(1);
  lc.setlength(1);
  lce.setlength(1);
  t[0] = 0.0;
  lc[0] = 0.0;
  lce[0] = 1.0;
  fq.setlength(npar + 1);
  for (int i = 0; i <= npar; ++i) fq[i] = 0.1 * (i + 1);
  return Mod<scripted>(std::vector<lcurve>{lcurve(t, lc, lce, 1.0)}, fq);
}

// Rule of the quadratic log-likelihood c - (p - a)' F (p - a) / 2: gradient
// F (a - p), Fisher matrix F (row-major, npar x npar).
inline scripted::rule quadratic(double c, std::vector<double> a, std::vector<double> f) {
  return [c, a, f](const alglib::real_1d_array& p, int, double& logL,
                   alglib::real_1d_array& gradient, alglib::real_2d_array& fisher) {
    const int n = static_cast<int>(a.size());
    logL = c;
    for (int i = 0; i < n; ++i) {
      gradient[i] = 0.0;
      for (int j = 0; j < n; ++j) {
        gradient[i] += f[i * n + j] * (a[j] - p[j]);
        fisher[i][j] = f[i * n + j];
        logL -= 0.5 * (p[i] - a[i]) * f[i * n + j] * (p[j] - a[j]);
      }
    }
  };
}

#endif
