#ifndef TDSPEC_DRIVER_RUNS_H
#define TDSPEC_DRIVER_RUNS_H

#include <vector>

#include "driver/settings.h"

// PSD mode: one Mod<psd10> over the first curve of every segment; optimize,
// then with fit_type 1 the downward profile errors.
void psd_run(settings& s, std::vector<segment>& segs);

// Lag mode: the two power-spectrum fits, the lag fit, the joint model, the
// errors or sampling that fit_type asks for, and the final table.
void lag_run(settings& s, std::vector<segment>& segs);

#endif
