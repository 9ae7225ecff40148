#ifndef TDSPEC_MODELS_PHASE_H
#define TDSPEC_MODELS_PHASE_H

// Phase lag brought into [-pi, pi] by whole turns of 2 pi, as the pair models
// print it.
//
// A phase above pi loses one turn at a time while it stays above pi; a phase
// below -pi gains one turn at a time while it stays below -pi. Both tests are
// strict, so pi and -pi stay. For phases of up to 64 turns the result is
// bit for bit that of the turn-by-turn loop (10.0 gives (10.0 - 2 pi) - 2 pi).
// A finite phase further out, where stepping turn by turn would take too long
// or would not change the value at all, is reduced by the exact IEEE remainder
// against 2 pi, which lies in [-pi, pi]. NaN stays NaN; an infinite phase has
// no remainder and gives NaN. Always ends.
double wrap_phase(double phase);

// A linear cross amplitude and its phase as the linear pair models print them:
// a negative amplitude is the same cross spectrum with the phase turned by
// half a turn, so it is negated and pi added (strict test); then the phase is
// wrapped.
void normalise_cross(double& amp, double& phase);

#endif
