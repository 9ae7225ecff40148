// gen_lc: writes a light-curve file of red noise with Gaussian measurement
// errors, for the examples and for timing runs of the program.
//
// The signal is red noise with the one-sided power density S(f) = C f^-index
// (red_noise.h) on a frequency grid from 1/(span n dt) up to the Nyquist
// frequency 1/(2 dt); C is chosen so that the expected variance is rms^2.
// Column pair 0 is mean + signal(t); every further pair j is
// scale (mean + signal(t - j lag)), a delayed and scaled copy. Each value gets
// independent Gaussian noise of the stated error. The seed is fixed by
// default, so the same options give the same file.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench/red_noise.h"

namespace {

struct options {
  int n = 256;
  double dt = 1.0;
  int pairs = 1;
  double lag = 2.0;
  double scale = 0.8;
  double index = 2.0;
  // Simulated span in units of the record, n dt: power below the lowest
  // Fourier frequency of the record leaks into it, as in a real source.
  double span = 4.0;
  double rms = 2.0;
  double mean = 10.0;
  double err = 0.5;
  unsigned long long seed = 1;
  std::string out;
};

void print_usage(std::ostream& os) {
  os << "usage: gen_lc [options]\n"
        "  -n N        number of samples (default 256)\n"
        "  -dt DT      time-bin size, > 0 (default 1)\n"
        "  -pairs P    number of column pairs, >= 1 (default 1)\n"
        "  -lag L      delay of pair j behind pair 0 is j L (default 2)\n"
        "  -scale S    scale of every further pair (default 0.8)\n"
        "  -index A    power-law index, S(f) ~ f^-A (default 2)\n"
        "  -span F     simulate over F times n dt, F >= 1: lowest frequency\n"
        "              1/(F n dt) (default 4)\n"
        "  -rms R      rms of the red noise (default 2)\n"
        "  -mean M     mean value of pair 0 (default 10)\n"
        "  -err E      1-sigma measurement error, >= 0 (default 0.5)\n"
        "  -seed S     seed of the random generator (default 1)\n"
        "  -o FILE     output file (default: standard output)\n";
}

bool parse_number(const char* text, double& x) {
  char* end = nullptr;
  x = std::strtod(text, &end);
  return *text != '\0' && *end == '\0' && std::isfinite(x);
}

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (key == "-o") {
      o.out = value;
      continue;
    }
    double x = 0.0;
    if (!parse_number(value, x)) return false;
    if (key == "-n")
      o.n = static_cast<int>(x);
    else if (key == "-dt")
      o.dt = x;
    else if (key == "-pairs")
      o.pairs = static_cast<int>(x);
    else if (key == "-lag")
      o.lag = x;
    else if (key == "-scale")
      o.scale = x;
    else if (key == "-index")
      o.index = x;
    else if (key == "-span")
      o.span = x;
    else if (key == "-rms")
      o.rms = x;
    else if (key == "-mean")
      o.mean = x;
    else if (key == "-err")
      o.err = x;
    else if (key == "-seed")
      o.seed = static_cast<unsigned long long>(x);
    else
      return false;
  }
  return o.n >= 1 && o.dt > 0.0 && o.pairs >= 1 && o.err >= 0.0 && o.rms >= 0.0 && o.span >= 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    print_usage(std::cerr);
    return 2;
  }
  std::mt19937_64 rng(o.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);

  const red_noise signal(o.n, o.dt, o.span, o.index, o.rms, [&] { return gauss(rng); });
  std::cerr << "# one-sided power density S(f) = C f^-" << o.index << ", C = " << signal.C()
            << "\n";

  std::ofstream file;
  if (!o.out.empty()) {
    file.open(o.out);
    if (!file) {
      std::cerr << "gen_lc: cannot create " << o.out << "\n";
      return 1;
    }
  }
  std::ostream& os = o.out.empty() ? std::cout : file;
  os << std::setprecision(8) << "lc " << o.dt << " " << o.pairs << "\n";
  for (int i = 0; i < o.n; ++i) {
    const double t = i * o.dt;
    os << t;
    for (int j = 0; j < o.pairs; ++j) {
      const double scale = j == 0 ? 1.0 : o.scale;
      const double value = scale * (o.mean + signal(t - j * o.lag)) + o.err * gauss(rng);
      os << " " << value << " " << o.err;
    }
    os << "\n";
  }
  return os ? 0 : 1;
}
