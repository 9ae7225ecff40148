#ifndef TDSPEC_FITTING_MOD_ERRORS_H
#define TDSPEC_FITTING_MOD_ERRORS_H

// The profile-likelihood errors of Mod<T>: held fits, the scans of every
// parameter on both sides at once, and their lines in the serial order.
// Included by Mod.h, which declares these members.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/scan.h"
#include "fitting/warning.h"
#include "models/parallel.h"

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
  h.had_number = end.had_number;
  h.last_number_pass = end.last_number_pass;
  h.rising = end.still_rising();
  h.rise = end.rise;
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
  if (h.rising) {
    ++t.rising;
    if (!(h.rise <= t.rise)) {
      t.rise = h.rise;
      t.rise_logL = h.L;
    }
  }
  // The best profile value: above L0, the fit was not at the maximum.
  if (h.L > t.best) {
    t.best = h.L;
    t.best_x = scan.next_value();
  }
  const std::string ran_out = not_converged(h.stopped, h.had_number, h.last_number_pass);
  if (!ran_out.empty())
    t.warnings.push_back("the fit with parameter " + std::to_string(t.j) + " held at " +
                         fit_number(scan.next_value()) + ran_out);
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
  if (t.rising > 0)
    t.warnings.push_back(
        std::to_string(t.rising) + " of " + std::to_string(t.held) + " held fits in the scan of " +
        t.par + " ended with their log-likelihood still rising: by up to " + fit_number(t.rise) +
        " in their last pass (to " + fit_number(t.rise_logL) + ")");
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
bool Mod<T>::pick_held_fit(std::vector<scan_entry>& tasks, scan_entry& e, held_fit*& h, double& x) {
  for (scan_entry& c : tasks) {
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
  scan_entry* best = nullptr;
  int fewest = profile::kMaxBracket;
  for (scan_entry& c : tasks) {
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
}

template <class T>
void Mod<T>::run_scans(const std::vector<scan_side*>& sides) {
  std::vector<scan_entry> tasks;
  for (scan_side* side : sides)
    for (scan_task& t : side->tasks)
      if (t.scanned) tasks.push_back({side, &t});
  if (tasks.empty()) return;
  const int workers = cpu_count();
  reserve_slots(workers);
  std::mutex mutex;
  std::size_t remaining = tasks.size();
  bool failed = false;

  // Workers still taking held fits. A worker that finds nothing to start
  // retires: every scan then has its next held fit running, so each later one
  // is started by the worker that finished the one before. The CPUs of the
  // retired workers go to the splits of the held fits started after.
  int active = workers;
  parallel_for(workers, [&](int w) {
    std::unique_lock<std::mutex> lock(mutex);
    while (remaining > 0 && !failed) {
      scan_entry e{nullptr, nullptr};
      held_fit* h = nullptr;
      double x = 0.0;
      if (!pick_held_fit(tasks, e, h, x)) {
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
  // The best held fit of all the side's scans, the first of equals in the
  // serial order.
  const scan_task* best = nullptr;
  for (const scan_task& t : side.tasks)
    if (t.scanned && (best == nullptr || t.best > best->best)) best = &t;
  if (best != nullptr && best->best >= side.L0 + scoring::kStopRise)
    warn("the fit's log-likelihood " + fit_number(side.L0) +
         " is below the best that a held fit of its scan found, " + fit_number(best->best) +
         " (parameter " + std::to_string(best->j) + " held at " + fit_number(best->best_x) +
         "): the fit is not at the maximum, and its profile errors are measured from below it");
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
