#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/kovar.h"
#include "models/lag.h"
#include "models/psd.h"
#include "support/expect_close.h"
#include "support/literal_likelihood.h"
#include "support/model_fixtures.h"

namespace {

using fixtures::CurveData;

// The factored Fisher matrix against the dense product form, relative to
// sqrt(F_ii F_jj): what the kernels' truncated spectra may cost.
constexpr double kFactorAgreement = 1e-8;
// The factored gradient against the dense product form, relative to the size
// of its two terms 0.5 c' dC_j c and 0.5 tr(C^-1 dC_j), whose difference it
// is: what the kernels' truncated spectra may cost.
constexpr double kGradientAgreement = 1e-10;
// Where the kernel elements carry rounding of more than 1e-12 of their
// diagonal (lags of 1e7 dt; a bright joint model, whose C^-1 weighs them by
// 1 / sigma^2 = 1e4), the factors stop at that rounding level and leave it out
// of the gradient, which the dense form keeps: against a long-double dense
// reference the dense form agrees to 1e-15 and 1e-9, the factors to 5e-8 and
// 6e-9 of the terms. That is 1e-7 of the gradient's statistical scale
// sqrt(F_jj) or less.
constexpr double kNoisyKernelAgreement = 1e-7;
// Bins far below 1 / T: the sine kernels of the pair models are 2 pi f tau,
// some 1e-7 of the cosine kernels, and their share of the kernel's spectrum
// falls below the factor's stopping rule; they weigh only phases that the
// data leave free.
constexpr double kFarBelowAgreement = 1e-6;

// A red-noise-like curve: a few sinusoids of falling amplitude plus noise of
// the given error, at the given times.
CurveData noisy_curve(const std::vector<double>& times, double err, double scale, unsigned seed,
                      double dt, double shift = 0.0) {
  CurveData c;
  c.t = times;
  c.dt = dt;
  unsigned state = seed;
  for (double t : times) {
    double v = 0.0;
    for (int h = 1; h <= 6; ++h)
      v += scale / h * std::sin(6.283185307179586 * 0.013 * h * (t - shift) + 0.7 * h);
    c.v.push_back(v + 2 * err * fixtures::next_noise(state));
    c.e.push_back(err);
  }
  return c;
}

std::vector<double> even(int n, double dt, double start = 0.0) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(start + i * dt);
  return t;
}

// Two runs of samples 1e7 time units apart: lags of 1e7 in the kernels.
std::vector<double> far_apart(int n) {
  std::vector<double> t = even(n / 2, 1.0);
  for (double v : even(n - n / 2, 1.0, 1e7)) t.push_back(v);
  return t;
}

struct Case {
  std::string name;
  std::vector<double> times;
  double dt;
  std::vector<double> edges;
  double err;    // noise error of every sample
  double level;  // log10 power of every bin (and log10 cross amplitude)
  double phase;  // phase lag of every bin
  double gradient_agreement = kGradientAgreement;
};

std::vector<Case> cases() {
  return {
      {"even sampling", even(64, 1.0), 1.0, {0.02, 0.06, 0.15, 0.45}, 0.3, 0.5, 0.4},
      {"gapped sampling",
       fixtures::gapped_times(60, 7, 5),
       1.0,
       {0.01, 0.05, 0.2, 0.5},
       0.3,
       0.5,
       -1.1},
      {"bins swamped by the noise", even(48, 1.0), 1.0, {0.02, 0.1, 0.3}, 3.0, -3.0, 0.2},
      {"bright source far above the noise",
       even(64, 1.0),
       1.0,
       {0.02, 0.08, 0.3},
       0.01,
       2.0,
       0.9,
       kNoisyKernelAgreement},
      {"top bin and its extension past the Nyquist frequency",
       even(40, 1.0),
       1.0,
       {0.05, 0.3, 0.8},
       0.3,
       0.3,
       2.5},
      {"one bin", even(50, 0.5), 0.5, {0.03, 0.4}, 0.2, 0.0, -0.5},
      {"bins far below 1 / T",
       even(64, 1.0),
       1.0,
       {1e-10, 1e-9, 1e-8},
       0.3,
       0.0,
       0.4,
       kFarBelowAgreement},
      {"one bin from far below 1 / T", even(64, 1.0), 1.0, {1e-20, 0.5}, 0.3, 0.0, 0.4},
      {"lags of 1e7 time units",
       far_apart(48),
       1.0,
       {0.02, 0.1, 0.4},
       0.3,
       0.2,
       1.3,
       kNoisyKernelAgreement},
  };
}

// The three model families on one case: a single curve, and a pair whose
// second curve is a delayed copy with its own noise.
struct Built {
  std::unique_ptr<mod> model;
  alglib::real_1d_array pars;
};

Built build(const std::string& family, const Case& c) {
  const CurveData c1 = noisy_curve(c.times, c.err, 3.0, 7u, c.dt);
  const CurveData c2 = noisy_curve(c.times, c.err, 2.4, 19u, c.dt, 2.0);
  const alglib::real_1d_array edges = fixtures::vec(c.edges);
  const int nfq = static_cast<int>(c.edges.size()) - 1;
  std::vector<double> p;
  Built b;
  if (family == "psd10") {
    b.model = std::make_unique<psd10>(fixtures::to_lcurve(c1), edges);
    p.assign(nfq, c.level);
  } else if (family == "lag10") {
    std::vector<double> psds(2 * nfq, c.level + 0.1);
    b.model = std::make_unique<lag10>(fixtures::to_lcurve(c1), fixtures::to_lcurve(c2), edges,
                                      fixtures::vec(psds));
    p.assign(nfq, c.level);
    p.insert(p.end(), nfq, c.phase);
  } else {
    b.model = std::make_unique<kovar10>(fixtures::to_lcurve(c1), fixtures::to_lcurve(c2), edges);
    p.assign(2 * nfq, c.level + 0.1);
    p.insert(p.end(), nfq, c.level);
    p.insert(p.end(), nfq, c.phase);
  }
  b.pars = fixtures::vec(p);
  return b;
}

// Largest |F_ij - F_ij(dense)| / sqrt(F_ii F_jj) of one model at its pars,
// with its kernels factored to tol. With g_error: the largest
// |g_j - g_j(dense)| over the size of the gradient's two terms.
double worst_fisher_error(mod& m, const alglib::real_1d_array& pars, double tol,
                          double* g_error = nullptr) {
  m.factors.build(m.n, m.n_lc1, m.dc_params, m.cos_kern, m.sin_kern, m.kernel_floors(), tol, true);
  m.factors.allocate();
  const int np = m.npar;
  const paired_evaluation e = evaluate_beside_literal(m, pars);
  const alglib::real_1d_array &gl = e.g, &gr = e.g_ref;
  const alglib::real_2d_array &f = e.f, &fr = e.f_ref;
  double worst = 0.0;
  for (int i = 0; i < np; ++i)
    for (int j = 0; j < np; ++j)
      worst = std::max(worst, std::fabs(f[i][j] - fr[i][j]) / std::sqrt(fr[i][i] * fr[j][j]));
  if (g_error) {
    // The reference left C^-1 and c = C^-1 x in the model.
    *g_error = 0.0;
    const int n = m.n;
    for (int j = 0; j < np; ++j) {
      m._dC(pars, j);
      double quad = 0.0, trace = 0.0;
      for (int i = 0; i < n; ++i) {
        for (int l = 0; l < n; ++l) {
          quad += m.cinv_x[i] * m.dcov[i][l] * m.cinv_x[l];
          trace += m.cov_inv[i][l] * m.dcov[l][i];
        }
      }
      const double scale = 0.5 * (std::fabs(quad) + std::fabs(trace));
      *g_error = std::max(*g_error, std::fabs(gl[j] - gr[j]) / scale);
    }
  }
  return worst;
}

const char* const kFamilies[] = {"psd10", "lag10", "kovar10"};

TEST(FactoredFisher, AgreesWithTheDenseProductFormAcrossSamplingsNoiseAndModels) {
  for (const char* family : kFamilies) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(family) + ", " + c.name);
      Built b = build(family, c);
      double g_error = 0.0;
      EXPECT_LT(worst_fisher_error(*b.model, b.pars, kFactorTolerance, &g_error), kFactorAgreement);
      EXPECT_LT(g_error, c.gradient_agreement);
    }
  }
}

TEST(FactoredFisher, AKernelBelowItsRoundingLevelContributesNothing) {
  // A bin on the zero of the bin response at 1 / dt: its kernel is below the
  // rounding of its elements, its factor has rank 0 (no column), and the
  // derivatives of its parameters contribute nothing, alone or beside other
  // bins. The dense path gets rounding noise there (1e-22 against 1e2).
  for (const char* family : {"psd10", "lag10"}) {
    for (const std::vector<double>& edges :
         {std::vector<double>{0.9999999, 1.0000001},
          std::vector<double>{0.05, 0.2, 0.9999999, 1.0000001}}) {
      SCOPED_TRACE(std::string(family) + ", " + std::to_string(edges.size() - 1) + " bins");
      Case c{"", even(64, 1.0), 1.0, edges, 0.3, 0.5, 0.4};
      Built b = build(family, c);
      mod& m = *b.model;
      ASSERT_FALSE(m.factors.empty());
      const int np = m.npar, nfq = m.nfq, last = nfq - 1;
      const paired_evaluation e = evaluate_beside_literal(m, b.pars);
      const alglib::real_1d_array& g = e.g;
      const alglib::real_2d_array &f = e.f, &fr = e.f_ref;
      expect_close(e.logl, e.logl_ref, 1e-12);
      for (int i = 0; i < np; ++i) {
        const bool null_i = i % nfq == last;
        if (null_i) {
          EXPECT_EQ(g[i], 0.0) << "i = " << i;
        }
        for (int j = 0; j < np; ++j) {
          if (null_i || j % nfq == last) {
            EXPECT_EQ(f[i][j], 0.0) << "i = " << i << ", j = " << j;
          } else {
            EXPECT_LT(std::fabs(f[i][j] - fr[i][j]) / std::sqrt(fr[i][i] * fr[j][j]),
                      kFactorAgreement);
          }
        }
      }
    }
  }
}

TEST(FactoredFisher, ModelsTakeTheFactoredPathWhereItPaysAndTheDensePathElsewhere) {
  // Few bins over many samples: the factors hold about n columns against the
  // npar n x n products they replace. Many narrow bins over few samples: the
  // bins' tails of columns add up beyond what the products cost.
  struct PathCase {
    std::string family;
    std::vector<double> times;
    std::vector<double> edges;
    bool factored;
  };
  std::vector<double> many_narrow;
  for (int k = 0; k <= 12; ++k) many_narrow.push_back(0.02 + 0.035 * k);
  const PathCase table[] = {
      {"psd10", even(256, 1.0), {0.01, 0.03, 0.1, 0.3}, true},
      {"lag10", even(96, 1.0), {0.02, 0.06, 0.15, 0.45}, true},
      {"kovar10", even(96, 1.0), {0.02, 0.06, 0.15, 0.45}, true},
      {"psd10", even(24, 1.0), many_narrow, false},
      {"lag10", even(24, 1.0), many_narrow, false},
      // The joint model's four parameters per bin make its dense form four
      // times dearer: the same bins are factored.
      {"kovar10", even(24, 1.0), many_narrow, true},
  };
  for (const PathCase& p : table) {
    SCOPED_TRACE(p.family + " over " + std::to_string(p.times.size()) + " samples, " +
                 std::to_string(p.edges.size() - 1) + " bins");
    Case c{"", p.times, 1.0, p.edges, 0.3, 0.5, 0.4};
    Built b = build(p.family, c);
    mod& m = *b.model;
    EXPECT_EQ(!m.factors.empty(), p.factored);
    alglib::real_1d_array g;
    alglib::real_2d_array f;
    g.setlength(m.npar);
    f.setlength(m.npar, m.npar);
    double logl = 0.0;
    m.dlikelihood(b.pars, logl, g, f);
    // Only the dense path holds the products C^-1 dC_j.
    EXPECT_EQ(m.cinv_dc.size(), p.factored ? 0u : static_cast<std::size_t>(m.npar));
  }
}

TEST(FactoredFisher, TighterFactorTolerancesDoNotLetRoundingNoiseIn) {
  // Below the chosen tolerance the remaining diagonals are rounding noise:
  // factoring further must not make the Fisher matrix worse than at the
  // chosen tolerance by more than rounding.
  for (const char* family : kFamilies) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(family) + ", " + c.name);
      Built b = build(family, c);
      const double chosen = worst_fisher_error(*b.model, b.pars, kFactorTolerance);
      for (double tol : {1e-14, 1e-15, 0.0}) {
        SCOPED_TRACE(tol);
        EXPECT_LT(worst_fisher_error(*b.model, b.pars, tol), std::max(chosen, 1e-12) * 10);
      }
    }
  }
}

TEST(FactoredFisher, PivotedCholeskyReproducesAHermitianKernelAndStopsAtItsRank) {
  // K + i S of one bin over 30 evenly spaced samples, and the same kernel
  // over the samples twice (a pair at the same times): the duplicated rows
  // add no rank.
  const CurveData c = noisy_curve(even(30, 1.0), 0.3, 1.0, 3u, 1.0);
  const alglib::real_1d_array edges = fixtures::vec({0.05, 0.2});
  lag10 one(fixtures::to_lcurve(c), fixtures::to_lcurve(c), edges, fixtures::vec({0.0, 0.0}));
  const int n = one.n;
  std::vector<double> re, im;
  const int r = pivoted_cholesky(n, one.cos_kern[0], &one.sin_kern[0], kFactorTolerance,
                                 one.kernel_floors()[0], re, im);
  EXPECT_LE(r, n / 2);
  const double scale = one.cos_kern[0][0][0];
  const std::size_t un = static_cast<std::size_t>(n);
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // H(i, j) = sum_q L(i, q) conj(L(j, q))
      double k = 0.0, s = 0.0;
      for (int q = 0; q < r; ++q) {
        const double ai = re[q * un + i], bi = im[q * un + i];
        const double aj = re[q * un + j], bj = im[q * un + j];
        k += ai * aj + bi * bj;
        s += bi * aj - ai * bj;
      }
      worst = std::max({worst, std::fabs(k - one.cos_kern[0][i][j]) / scale,
                        std::fabs(s - one.sin_kern[0][i][j]) / scale});
    }
  }
  EXPECT_LT(worst, 1e-11);
}

}  // namespace
