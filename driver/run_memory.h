#ifndef TDSPEC_DRIVER_RUN_MEMORY_H
#define TDSPEC_DRIVER_RUN_MEMORY_H

#include <string>
#include <vector>

#include "driver/settings.h"

// Memory of a run at its peak, in bytes, estimated from the settings and the
// segments before any model is built.
struct run_memory {
  double models = 0.0;   // the models of the largest stage's fitters, and its ascent's work
  double scans = 0.0;    // the work states of the profile scans' held fits in flight beside
                         // the models' own (0 without profile errors)
  double sampler = 0.0;  // the sampler's walkers, partner table and the work states of the
                         // proposals in flight (0 when it does not run)
  std::string stage;     // which fitters those are, for messages
};

// PSD mode keeps one fitter. Lag mode works in stages, each releasing its
// fitters before the next builds its own: the two power-spectrum fitters
// together, then the lag fitter, then the joint fitter; its peak is the
// largest stage.
run_memory estimate_memory(const settings& s, const std::vector<segment>& segs);

// Physical memory of the machine in bytes, or 0 when the system does not say.
double physical_memory_bytes();

// Throws input_error when the estimate exceeds physical (bytes; 0: unknown,
// nothing is checked): at the line of nfq when the models alone do not fit,
// else at the sampler line.
void check_memory(const settings& s, const std::vector<segment>& segs, double physical);

// A byte count for messages: three significant digits and a binary unit
// ("23.5 GiB", "241 GiB", "8.73 TiB").
std::string memory_text(double bytes);

#endif
