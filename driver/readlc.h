#ifndef TDSPEC_DRIVER_READLC_H
#define TDSPEC_DRIVER_READLC_H

#include <string>
#include <vector>

#include "driver/settings.h"

// Reads one light-curve file, cuts its data lines into segments of secL lines
// (0: one segment of the whole file) and appends them to segs. Each segment
// holds the first curve (pair bin1, or with bin1 = -1 the sum of all pairs but
// bin2, errors in quadrature) and, unless bin2 = -1, the second curve (pair
// bin2). strict drops the lines after the last full segment. Throws
// input_error on a malformed file.
void readLC(std::vector<segment>& segs, std::string name, int secL, int bin1, int bin2,
            bool strict);

#endif
