#ifndef TDSPEC_MODELS_KERNEL_SERIES_H
#define TDSPEC_MODELS_KERNEL_SERIES_H

// The kernels at low frequency. The closed-form antiderivatives of the
// kernel integrand (sin(pi f dt) / (pi f dt))^2 cos(2 pi f tau) (and sin)
// are sums of 1/f terms and Si/Ci terms that each grow like 1/(w dt)^2
// against their sum, w = 2 pi f: an edge with a small w dt loses about
// 2 log10(1 / (w dt)) digits. There the kernel integral from 0 to the edge
// comes from the series below instead, which has no such cancellation.

// Edges with w dt below this take the series. Measured against long-double
// quadrature over lags up to 100 dt, the closed forms are good to 1e-12 of
// the kernel's scale (its integral at tau = 0) from w dt = 0.05 up and to
// 8e-13 at 0.1, while below 0.05 they degrade as 1 / (w dt)^2 (1e-10 at
// w dt = 0.006); the series is good to 5e-16 up to w dt = 0.2, its first
// omitted term reaching 1e-15 only at 0.3. At 0.1 both branches thus hold
// 1e-12 with a margin, and kernels whose edges all lie above it keep the
// closed forms' bits.
constexpr double kSeriesBelow = 0.1;

// The two kernels of one lag at one edge.
struct kernel_pair {
  double c;  // cosine kernel
  double s;  // sine kernel
};

// Integrals from 0 to f of (sin(pi f' dt) / (pi f' dt))^2 cos(2 pi f' tau)
// and of the same with sin(2 pi f' tau), for w = 2 pi f with w dt below
// kSeriesBelow and any tau (also far beyond dt): the Taylor series of the
// bin response in pi f dt, each term integrated exactly against cos and sin
// of w tau. The sine integral is 0 for tau = 0; a NaN tau gives NaN.
kernel_pair kernel_from_zero(double tau, double dt, double f, double w);

// Limit f -> 0 of the closed-form sine antiderivative of a lag tau (the one
// that the kernel builder scales by N = 1 / (pi dt)^2): its constant of
// integration, (pi / 2) (tm ln|tm| + 2 tau ln|tau| - tp ln|tp|) with
// tp = dt + tau, tm = dt - tau. The cosine antiderivatives tend to 0.
double sine_constant(double tau, double dt);

#endif
