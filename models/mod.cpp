#include "models/mod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "models/text.h"
#include "models/blocks.h"

namespace {

// Blank line and the edge line "# f0 f1 ... ", each flushed, so that the
// printf value lines that follow come after them.
void print_edges(const alglib::real_1d_array& fqL, int nfq) {
  std::cout << std::endl;
  std::cout << "# ";
  for (int i = 0; i <= nfq; ++i) std::cout << fqL[i] << " ";
  std::cout << std::endl;
}

[[noreturn]] void empty_covariance_exit() {
  std::cerr << std::endl
            << "mod::_C is an empty function. It should not be called directly" << std::endl
            << std::endl;
  std::exit(1);
}

}  // namespace

mod::mod() : n(0), nfq(0), npar(0), dt(0.0), low_fac(0.0), high_fac(0.0), info(0), n_lc1(0) {}

mod::mod(const mod& other) = default;

mod& mod::operator=(const mod& other) = default;

mod::~mod() {}

void mod::_C(alglib::real_1d_array /*pars*/) { empty_covariance_exit(); }

void mod::_dC(alglib::real_1d_array /*pars*/, int /*j*/) { empty_covariance_exit(); }

void mod::step_pars(int /*it*/, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  for (int i = 0; i < npar; ++i) pars[i] = pars[i] + dpar[i];
}

void mod::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  print_frame(std::cout, '*');
  print_edges(fqL, nfq);
  for (int i = 0; i < npar; ++i) std::printf("%3.3e %3.3e\n", pars[i], perr[i]);
  print_frame(std::cout, '*');
}

void mod::print_pars(alglib::real_1d_array& a, alglib::real_1d_array& b, alglib::real_1d_array& c) {
  print_frame(std::cout, '*');
  print_edges(fqL, nfq);
  for (int i = 0; i < npar; ++i) std::printf("%3.3e %3.3e %3.3e\n", a[i], b[i], c[i]);
  print_frame(std::cout, '*');
}

void mod::normalise_pars(alglib::real_1d_array& /*pars*/) {}

void mod::what_pars(int& first, int& end) {
  first = 0;
  end = npar;
}

void mod::_C_into(alglib::real_1d_array /*pars*/, alglib::real_2d_array& /*out*/) const {
  empty_covariance_exit();
}

void mod::_dC_into(alglib::real_1d_array pars, int j, alglib::real_2d_array& out) const {
  if (j < 0 || j >= static_cast<int>(dc_params.size())) empty_covariance_exit();
  fill_derivative(*this, out, j, pars);
}

void mod_work::size(int n) {
  if (cov.rows() == n && cinv_x.length() == n) return;
  cov.setlength(n, n);
  cinv_x.setlength(n);
}

double mod_work::loglike_bytes(long long n) {
  const double nd = static_cast<double>(n);
  return (nd * nd + nd) * sizeof(double);
}

double mod_work::bytes() const {
  auto b = [](const alglib::real_2d_array& a) {
    return static_cast<double>(a.rows()) * static_cast<double>(a.cols()) * sizeof(double);
  };
  double sum = b(cov) + b(cov_inv) + b(dcov) + b(work1) +
               static_cast<double>(cinv_x.length()) * sizeof(double) + factored.bytes();
  for (const auto& a : cinv_dc) sum += b(a);
  return sum;
}

double mod::dlikelihood_work_bytes(double n, double w_columns, int npar) {
  const double plain = (n * n + n) * sizeof(double);
  if (w_columns > 0.0) return plain + fisher_factors::work_bytes(n, w_columns);
  // C^-1, dC, a transpose and npar products.
  return plain + (3.0 + npar) * n * n * sizeof(double);
}

namespace {

// Columns of W that the factors of a model over n samples with nfq bins and
// npar parameters hold, estimated from above: the bins share about n modes
// (2 n for one curve's real kernels), and each adds a tail of at most
// kTailColumns; for a pair, W holds every column twice. Sets factor_cols.
double estimated_w_columns(double n, int nfq, int npar, double& factor_cols) {
  const int m = nfq > 0 ? npar / nfq : 1;
  const bool pair = m > 1;
  constexpr double kTailColumns = 16.0;
  factor_cols = std::min(nfq * n, (pair ? 1.0 : 2.0) * n + kTailColumns * static_cast<double>(nfq));
  return pair ? 2.0 * factor_cols : factor_cols;
}

}  // namespace

double eval_work_bytes(long long n, int nfq, int npar) {
  const double nd = static_cast<double>(n);
  double factor_cols = 0.0;
  const double w_cols = estimated_w_columns(nd, nfq, npar, factor_cols);
  return mod::dlikelihood_work_bytes(nd, fisher_factors::pays(nd, w_cols, npar) ? w_cols : 0.0,
                                     npar);
}

double model_memory_bytes(long long n, int nfq, int npar) {
  const int m = nfq > 0 ? npar / nfq : 1;
  const kernel_set read = kernels_read(m);
  // Bin kernels, then the two extension intervals' kernels.
  double matrices = (read.sine ? 2.0 : 1.0) * nfq;
  matrices += (read.ext ? 2.0 : 0.0) + (read.ext_sine ? 2.0 : 0.0);
  // cov, cov_inv, dcov.
  constexpr double kWorkMatrices = 3.0;
  matrices += kWorkMatrices;
  const double nd = static_cast<double>(n);
  double factor_cols = 0.0;
  const double w_cols = estimated_w_columns(nd, nfq, npar, factor_cols);
  // The factors and W (n x factor columns, n x W columns) and M = W'W.
  const bool pair = m > 1;
  auto factored = [&](double w) {
    const double cols = pair ? 0.5 * w : w;
    return nd * (cols + w) + w * w;
  };
  double doubles = matrices * nd * nd;
  if (fisher_factors::pays(nd, w_cols, npar)) {
    doubles += factored(w_cols);
  } else {
    // The ranks above are an upper bound: a model's own may be low enough for
    // its factors to pay, up to the widest W that pays, and those can hold
    // more than the dense path's C^-1 dC_j and a transpose.
    const double widest_paying = nd * (std::sqrt(1.0 + 8.0 * npar) - 1.0) / 2.0;
    doubles += std::max((npar + 1.0) * nd * nd, factored(std::min(w_cols, widest_paying)));
  }
  return doubles * sizeof(double);
}
