#ifndef TDSPEC_MODELS_PARALLEL_H
#define TDSPEC_MODELS_PARALLEL_H

#include <functional>

// Work splitting over the CPUs this process may run on. Results never depend
// on the number of threads: each index of a parallel_for writes only its own
// outputs, and callers add partial results in index order afterwards.

// Number of CPUs in the process's affinity mask (taskset, container limits),
// at least 1.
int cpu_count();

// Runs body(i) once for every i in [0, count), on up to cpu_count() threads,
// the calling thread among them. A call made from inside a body runs its
// indices one after another on that thread, so nested splits never
// oversubscribe the CPUs. When bodies throw, the first exception (in index
// order) is rethrown once all indices have ended.
void parallel_for(int count, const std::function<void(int)>& body);

#endif
