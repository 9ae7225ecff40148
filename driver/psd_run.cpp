#include "driver/runs.h"

// PSD mode lands with the fitter.
void psd_run(settings&, std::vector<segment>&) {}
