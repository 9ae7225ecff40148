#ifndef TDSPEC_MODELS_MATH_CONSTANTS_H
#define TDSPEC_MODELS_MATH_CONSTANTS_H

// pi and its multiples to double precision, written out so that every file
// uses the same bits.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

#endif
