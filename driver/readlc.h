#ifndef TDSPEC_DRIVER_READLC_H
#define TDSPEC_DRIVER_READLC_H

#include <istream>
#include <string>
#include <vector>

#include "driver/settings.h"

// The header of a light-curve file: the time-bin size and the number of
// column pairs.
struct lc_header {
  double dt = 0.0;
  int nbin = 0;
};

// Reads and checks the header of the light-curve file name alone; throws
// input_error as readLC does.
lc_header read_lc_header(const std::string& name);

// Reads one light-curve file, cuts its data lines into segments of secL lines
// (0: one segment of the whole file) and appends them to segs. Each segment
// holds the first curve (pair bin1, or with bin1 = -1 the sum of all pairs but
// bin2, errors in quadrature) and, unless bin2 = -1, the second curve (pair
// bin2). strict drops the lines after the last full segment. Throws
// input_error on a malformed file: a line that is not a data line, an error
// that is negative or not finite, and a segment that carries no information
// (one sample, or a curve whose values are all equal, so that nothing is left
// once its mean is taken off).
void readLC(std::vector<segment>& segs, std::string name, int secL, int bin1, int bin2,
            bool strict);

// The same for a light-curve file given as a stream that can be rewound;
// name stands for the file in messages.
void readLC(std::vector<segment>& segs, std::istream& in, const std::string& name, int secL,
            int bin1, int bin2, bool strict);

#endif
