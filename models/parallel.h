#ifndef TDSPEC_MODELS_PARALLEL_H
#define TDSPEC_MODELS_PARALLEL_H

#include <functional>

// Work splitting over the CPUs this process may run on. Results never depend
// on the number of threads: each index of a parallel_for writes only its own
// outputs, and callers add partial results in index order afterwards.

// Number of CPUs in the calling thread's affinity mask (taskset, container
// limits), at least 1. Read afresh on every call: the mask may change while
// the process runs.
int cpu_count();

// Runs body(i) once for every i in [0, count), the calling thread among the
// threads. A call from outside any body uses up to cpu_count() threads. The
// CPUs of a call are shared out among its threads, and a call made from
// inside a body uses at most the share of the thread running that body: one
// CPU makes it run its indices one after another on that thread. So nested
// splits never run more threads than CPUs, and a split of few indices leaves
// the remaining CPUs to the splits inside its bodies. Every index runs even
// when some throw; the first exception in index order is then rethrown. The
// helper threads stay, waiting, for later calls.
void parallel_for(int count, const std::function<void(int)>& body);

// Inside a body: while alive, the splits that the calling thread makes may use
// cpus CPUs (at least 1, at most those of the outermost split) instead of the
// share its body was given. For a body that runs work of its own choosing
// while other bodies have ended: the caller keeps the shares of the bodies
// running at once within the CPUs, so nested splits still never run more
// threads than CPUs. Outside any body it does nothing.
class cpu_share_scope {
 public:
  explicit cpu_share_scope(int cpus);
  ~cpu_share_scope();
  cpu_share_scope(const cpu_share_scope&) = delete;
  cpu_share_scope& operator=(const cpu_share_scope&) = delete;

 private:
  int saved_;
};

#endif
