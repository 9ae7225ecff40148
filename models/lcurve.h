#ifndef TDSPEC_MODELS_LCURVE_H
#define TDSPEC_MODELS_LCURVE_H

#include <ap.h>

// One light curve of one segment: sampling times, values and their 1-sigma
// errors, with the time-bin size of the file it came from. Holds data only.
class lcurve {
 public:
  // Deep copies of t, lc and lce (in that order); n is the length of t. No
  // lengths are compared and nothing is checked.
  lcurve(alglib::real_1d_array& t, alglib::real_1d_array& lc, alglib::real_1d_array& lce,
         double dt);
  lcurve(const lcurve& other);
  lcurve& operator=(const lcurve& other);
  ~lcurve();

  int n;                      // number of points: the length of t
  double dt;                  // time-bin size
  alglib::real_1d_array lc;   // values, n entries
  alglib::real_1d_array lce;  // 1-sigma errors, n entries
  alglib::real_1d_array t;    // sampling times, n entries
};

#endif
