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
#include <vector>

#include "fitting/convergence.h"
#include "fitting/warning.h"
#include "models/parallel.h"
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

// One walker's move within a batch: its three draws, the proposal built from
// them and its log-likelihood.
struct walker_move {
  int walker = 0;
  int partner = 0;
  double z = 0.0;           // stretch factor
  double u2 = 0.0;          // acceptance uniform
  bool from_moved = false;  // y built from the partner's proposal of this batch
  alglib::real_1d_array y;  // the proposal, as the callback left it
  double Lp = 0.0;
};

// The state of one run: walkers, best sample, sums of the written samples,
// and the batch of moves in flight.
class chain_run {
 public:
  chain_run(mcmc& s, std::ofstream& chain, const char* file)
      : s_(s), chain_(chain), file_(file), write_chain_(chain.is_open()), quarters_(s.nrun) {
    const int nwk = s.nwk, ndim = s.ndim;
    W_.setlength(nwk, ndim);
    L_.setlength(nwk);
    B_.setlength(ndim);
    S1_.setlength(ndim);
    S2_.setlength(ndim);
    centre_.setlength(ndim);
    P_.setlength(nwk, nwk - 1);
    for (int j = 0; j < ndim; ++j) {
      S1_[j] = 0.0;
      S2_[j] = 0.0;
    }
    // Row k lists every walker but k, so a uniform index into it never picks k.
    for (int k = 0; k < nwk; ++k) {
      int c = 0;
      for (int l = 0; l < nwk; ++l)
        if (l != k) P_[k][c++] = l;
    }
    const int cap = s.slot_loglike != nullptr ? std::max(1, std::min(s.slots, nwk)) : 1;
    // Batches of a pass as even as the walkers allow.
    const int batches = (nwk + cap - 1) / cap;
    for (int b = 0; b < batches; ++b) batch_sizes_.push_back(nwk / batches + (b < nwk % batches));
    batch_.resize(static_cast<std::size_t>(batch_sizes_[0]));
    for (walker_move& m : batch_) m.y.setlength(ndim);
    const double sa = std::sqrt(s.ascale);
    ia_ = 1.0 / sa;
    d_ = sa - ia_;
  }

  // Start positions: relative perturbations of the start point, drawn walker
  // after walker; the callback may change its copy, W keeps the drawn values.
  void start(const alglib::real_1d_array& pars) {
    int first = 0;
    for (int count : batch_sizes_) {
      for (int q = 0; q < count; ++q) {
        const int i = first + q;
        for (int j = 0; j < s_.ndim; ++j) {
          const double g = alglib::hqrndnormal(s_.rng);
          W_[i][j] = pars[j] * (kStartSpread * g + 1.0);
          batch_[q].y[j] = W_[i][j];
        }
      }
      evaluate_first(count);
      for (int q = 0; q < count; ++q) {
        const int i = first + q;
        L_[i] = batch_[q].Lp;
        if (L_[i] > Lbest_) {
          Lbest_ = L_[i];
          for (int j = 0; j < s_.ndim; ++j) B_[j] = W_[i][j];
          have_best_ = true;
        }
      }
      first += count;
    }
  }

  // Pass it: every walker moves once, in walker order.
  void pass(int it, const alglib::real_1d_array& pars) {
    // A phase that the data leave free walks off by many turns; its spread is
    // taken on the circle around the best sample so far, fixed for the sums.
    if (it == s_.nburn + 1)
      for (int j = 0; j < s_.ndim; ++j) centre_[j] = have_best_ ? B_[j] : pars[j];
    int first = 0;
    for (int count : batch_sizes_) {
      for (int q = 0; q < count; ++q) draw(batch_[q], first + q);
      evaluate_first(count);
      settle(first, count);
      for (int q = 0; q < count; ++q) decide(batch_[q], accepted_[q] != 0, it);
      first += count;
    }
    T_ += s_.nwk;
    if (s_.nprint > 0 && it % s_.nprint == 0) {
      std::cout << std::setw(8) << it << std::setw(12) << static_cast<double>(A_) / T_
                << std::setw(12) << Lp_ << std::setw(12) << Lbest_ << std::endl;
      A_ = 0;
      T_ = 0;
    }
  }

  // Best sample and spreads into pars and perr.
  void finish(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
    const int ndim = s_.ndim;
    if (have_best_) {
      for (int j = 0; j < ndim; ++j) pars[j] = B_[j];
    } else {
      warn(
          "no start position or proposal of the sampler had a log-likelihood above -1e20; "
          "handing back the start point");
    }
    if (N_ > 0) {
      for (int j = 0; j < ndim; ++j) {
        // Sum of squared deviations; rounding can leave it a hair below zero
        // when every written value is the same. Overflowed sums stay NaN.
        double ss = S2_[j] - S1_[j] * S1_[j] / N_;
        if (ss < 0.0) ss = 0.0;
        perr[j] = std::sqrt(ss / (N_ + 1));
      }
    } else {
      warn("the sampler wrote no sample after the burn-in, so its spreads are undefined (nan)");
      set_undefined_spreads(perr, ndim);
    }
    std::istringstream lines(convergence_warnings(quarters_, ndim, s_.nwk));
    for (std::string line; std::getline(lines, line);) warn(line);
  }

 private:
  // The draws of walker i's move, in their fixed order (partner, stretch
  // factor, acceptance), and its proposal from the current positions.
  void draw(walker_move& m, int i) {
    const int nwk = s_.nwk;
    m.walker = i;
    m.partner = static_cast<int>(P_[i][alglib::hqrnduniformi(s_.rng, nwk - 1)]);
    // z in [1/a, a] with density proportional to 1 / sqrt(z).
    const double u1 = alglib::hqrnduniformr(s_.rng);
    const double zr = u1 * d_ + ia_;
    m.z = zr * zr;
    m.u2 = alglib::hqrnduniformr(s_.rng);
    m.from_moved = false;
    build(m);
  }

  // y from the partner's position: where it stood at the start of the batch,
  // or its proposal of this batch.
  void build(walker_move& m, const double* partner) {
    const int i = m.walker;
    for (int j = 0; j < s_.ndim; ++j) m.y[j] = partner[j] + (W_[i][j] - partner[j]) * m.z;
  }
  void build(walker_move& m) { build(m, W_[m.partner]); }

  // Whether walker m.walker takes the proposal m: its own log-likelihood
  // changes only when it moves, so this is known as soon as m is final.
  bool accepts(const walker_move& m) const {
    const double q = std::pow(m.z, static_cast<double>(s_.ndim - 1));
    const double r = std::exp(m.Lp - L_[m.walker]);
    // NaN fails both comparisons, so it rejects.
    return m.Lp > kLoglikeFloor && r * q >= m.u2;
  }

  // The outcome of every move of the batch [first, first + count) as the
  // serial sampler meets it. A move whose partner is an earlier walker of
  // the batch waits for that walker's outcome; when the partner moved, the
  // move is rebuilt from the partner's new position and evaluated again. The
  // moves rebuilt in one round are evaluated at the same time.
  void settle(int first, int count) {
    accepted_.assign(static_cast<std::size_t>(count), 0);
    std::vector<char> known(static_cast<std::size_t>(count), 0);
    for (;;) {
      std::vector<int> redo;
      for (int q = 0; q < count; ++q) {
        if (known[q]) continue;
        walker_move& m = batch_[q];
        const int p = m.partner - first;
        if (p >= 0 && p < q) {
          if (!known[p]) continue;
          if ((accepted_[p] != 0) != m.from_moved) {
            m.from_moved = accepted_[p] != 0;
            build(m, batch_[p].y.getcontent());
            redo.push_back(q);
            continue;
          }
        }
        accepted_[q] = accepts(m);
        known[q] = 1;
      }
      // The first move not yet known has a known partner, so it is in redo.
      if (redo.empty()) return;
      evaluate(redo);
    }
  }

  void evaluate_first(int count) {
    std::vector<int> all(static_cast<std::size_t>(count));
    for (int q = 0; q < count; ++q) all[q] = q;
    evaluate(all);
  }

  // Log-likelihoods of the listed moves of the batch; with a slot callback
  // all at once, the k-th in slot k.
  void evaluate(const std::vector<int>& which) {
    const int count = static_cast<int>(which.size());
    if (s_.slot_loglike == nullptr) {
      for (int q : which) batch_[q].Lp = s_.loglike(batch_[q].y, s_.cbdata);
      return;
    }
    parallel_for(count, [&](int k) {
      walker_move& m = batch_[which[k]];
      m.Lp = s_.slot_loglike(m.y, s_.cbdata, k);
    });
  }

  // Moves walker m.walker to its proposal when accepted, in walker order.
  void decide(const walker_move& m, bool accepted, int it) {
    const int i = m.walker, ndim = s_.ndim;
    Lp_ = m.Lp;
    if (!accepted) return;
    ++A_;
    for (int j = 0; j < ndim; ++j) W_[i][j] = m.y[j];
    L_[i] = m.Lp;
    if (m.Lp > Lbest_) {
      for (int j = 0; j < ndim; ++j) B_[j] = m.y[j];
      Lbest_ = m.Lp;
      have_best_ = true;
    }
    if (it <= s_.nburn) return;
    if (write_chain_) write_line(m.y, m.Lp);
    for (int j = 0; j < ndim; ++j) {
      const bool phase = j >= s_.phase_from && j < s_.phase_end;
      const double v = phase ? wrap_phase(m.y[j] - centre_[j]) : m.y[j];
      S1_[j] += v;
      S2_[j] += v * v;
    }
    ++N_;
    quarters_.add(it - s_.nburn, m.Lp);
  }

  void write_line(const alglib::real_1d_array& y, double Lp) {
    for (int j = 0; j < s_.ndim; ++j) chain_ << y[j] << "  ";
    chain_ << Lp << std::endl;
    // A lost chain line would leave a chain that looks complete.
    if (!chain_) {
      const int code = errno;
      throw std::runtime_error("cannot write the chain file '" + std::string(file_) + "'" +
                               (code != 0 ? ": " + std::string(std::strerror(code)) : ""));
    }
  }

  mcmc& s_;
  std::ofstream& chain_;
  const char* file_;
  const bool write_chain_;
  alglib::real_2d_array W_;        // nwk x ndim walker positions
  alglib::real_1d_array L_;        // nwk log-likelihoods of the walkers
  alglib::real_1d_array B_;        // ndim, best sample
  alglib::real_1d_array S1_, S2_;  // sums of the written values and of their squares
  alglib::real_1d_array centre_;   // ndim, where the deviations of the phases are taken from
  alglib::integer_2d_array P_;     // nwk x (nwk - 1) partner table
  std::vector<char> accepted_;     // outcome of each move of the batch
  std::vector<int> batch_sizes_;   // walkers of each batch of a pass, in order
  std::vector<walker_move> batch_;
  double ia_ = 0.0, d_ = 0.0;
  double Lbest_ = kNoBest;
  bool have_best_ = false;
  double Lp_ = 0.0;  // of the latest decided proposal
  int N_ = 0, A_ = 0, T_ = 0;
  chain_quarters quarters_;  // mean log-likelihood of the written samples by quarter
};

}  // namespace

int proposals_in_flight(int nwk) { return std::max(1, std::min(nwk, cpu_count())); }

mcmc::mcmc(int ndim, loglike_fn loglike, void* cbdata)
    : ndim(ndim), loglike(loglike), cbdata(cbdata) {
  alglib::hqrndrandomize(rng);
  nrun = 100;
  nburn = 100;
  nwk = 100;
  nprint = 10;
  ascale = 2.0;
  phase_from = ndim;
  phase_end = ndim;
  slot_loglike = nullptr;
  slots = 1;
}

mcmc::~mcmc() = default;

void mcmc::run(alglib::real_1d_array& pars, alglib::real_1d_array& perr, const char* file) {
  // The chain file is emptied before anything else, even when no line follows.
  std::ofstream chain;
  if (file != nullptr) chain.open(file, std::ios::out | std::ios::trunc);
  if (!chain.is_open()) {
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

  chain_run walk(*this, chain, file);
  walk.start(pars);
  for (int it = 1; it <= nburn + nrun; ++it) walk.pass(it, pars);
  walk.finish(pars, perr);
  std::cout << std::endl;
}
