#ifndef TDSPEC_MODELS_CHOLESKY_H
#define TDSPEC_MODELS_CHOLESKY_H

// Cholesky factorisation of the covariance, split over the CPUs, with the
// bits of the library's serial alglib::spdmatrixcholesky.
//
// It walks the library's own recursion (ALGLIB 3.19.0, spdmatrixcholeskyrec):
// 64-column panels (matrixtilesizeb), each factored on its diagonal block,
// then the panel below it solved (rmatrixrighttrsm) and the trailing matrix
// updated (rmatrixsyrk). The solve's and the update's own recursions split
// the work into calls that write disjoint blocks: those calls, found by the
// same split rule (tiledsplit), run in parallel. Each element is thus formed
// by the same library call, on the same memory, as in the serial
// factorisation: the result is the same bytes, whatever the number of
// threads. Another ALGLIB version may split otherwise; the test of this
// function compares it with the serial call byte for byte.

#include <ap.h>

// The ALGLIB version whose recursion parallel_cholesky follows.
constexpr const char* kCholeskyAlglibVersion = "3.19.0";

// Factors the n x n symmetric positive definite matrix given by the lower
// triangle of a (the diagonal included) in place: a = L L', L in the lower
// triangle; the strict upper triangle is not touched. Returns false when the
// matrix is not positive definite (or n < 1), with a as the serial call
// leaves it: factored up to the failing pivot, which holds the non-positive
// value met there.
bool parallel_cholesky(alglib::real_2d_array& a, int n);

#endif
