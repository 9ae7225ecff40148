#include "driver/runs.h"

// Lag mode lands once the fitter and the sampler are in place.
void lag_run(settings&, std::vector<segment>&) {}
