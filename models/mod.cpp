#include "models/mod.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>

namespace {

// A frame line is a newline right-aligned in a field this wide: 39 fill
// characters and the newline.
constexpr int kFrameWidth = 40;

void print_frame() {
  std::cout << std::setw(kFrameWidth) << std::setfill('*') << "\n" << std::setfill(' ');
}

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

mod::mod() : n(0), nfq(0), npar(0), dt(0.0), low_fac(0.0), high_fac(0.0), info(0) {}

mod::mod(const mod& other)
    : n(other.n),
      nfq(other.nfq),
      npar(other.npar),
      dt(other.dt),
      low_fac(other.low_fac),
      high_fac(other.high_fac),
      x(other.x),
      sig2(other.sig2),
      t(other.t),
      fqL(other.fqL),
      cos_kern(other.cos_kern),
      sin_kern(other.sin_kern),
      cinv_dc(other.cinv_dc),
      ext_cos_kern(other.ext_cos_kern),
      ext_sin_kern(other.ext_sin_kern),
      cov(other.cov),
      cov_inv(other.cov_inv),
      ident(other.ident),
      xx(other.xx),
      xx_c(other.xx_c),
      dcov(other.dcov),
      work1(other.work1),
      work2(other.work2),
      cinv_x(other.cinv_x),
      info(other.info),
      rep(other.rep) {}

mod& mod::operator=(const mod& other) {
  if (this == &other) return *this;
  n = other.n;
  nfq = other.nfq;
  npar = other.npar;
  dt = other.dt;
  low_fac = other.low_fac;
  high_fac = other.high_fac;
  x = other.x;
  sig2 = other.sig2;
  t = other.t;
  fqL = other.fqL;
  cos_kern = other.cos_kern;
  sin_kern = other.sin_kern;
  cinv_dc = other.cinv_dc;
  ext_cos_kern = other.ext_cos_kern;
  ext_sin_kern = other.ext_sin_kern;
  cov = other.cov;
  cov_inv = other.cov_inv;
  ident = other.ident;
  xx = other.xx;
  xx_c = other.xx_c;
  dcov = other.dcov;
  work1 = other.work1;
  work2 = other.work2;
  cinv_x = other.cinv_x;
  info = other.info;
  rep = other.rep;
  return *this;
}

mod::~mod() {}

void mod::_C(alglib::real_1d_array /*pars*/) { empty_covariance_exit(); }

void mod::_dC(alglib::real_1d_array /*pars*/, int /*j*/) { empty_covariance_exit(); }

void mod::step_pars(int /*it*/, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  for (int i = 0; i < npar; ++i) pars[i] = pars[i] + dpar[i];
}

void mod::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  print_frame();
  print_edges(fqL, nfq);
  for (int i = 0; i < npar; ++i) std::printf("%3.3e %3.3e\n", pars[i], perr[i]);
  print_frame();
}

void mod::print_pars(alglib::real_1d_array& a, alglib::real_1d_array& b, alglib::real_1d_array& c) {
  print_frame();
  print_edges(fqL, nfq);
  for (int i = 0; i < npar; ++i) std::printf("%3.3e %3.3e %3.3e\n", a[i], b[i], c[i]);
  print_frame();
}

void mod::what_pars(int& first, int& end) {
  first = 0;
  end = npar;
}

double model_memory_bytes(long long n, int nfq, int npar) {
  // Three extension intervals, each with a cosine and a sine kernel.
  constexpr double kExtensionKernels = 6.0;
  // cov, cov_inv, ident, xx, xx_c, dcov, work1, work2.
  constexpr double kWorkMatrices = 8.0;
  const double matrices = 2.0 * nfq + npar + kExtensionKernels + kWorkMatrices;
  const double nn = static_cast<double>(n) * static_cast<double>(n);
  return matrices * nn * sizeof(double);
}
