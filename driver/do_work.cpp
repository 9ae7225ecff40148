#include "driver/do_work.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/input_error.h"
#include "driver/line_input.h"
#include "driver/readlc.h"
#include "driver/run_memory.h"
#include "driver/runs.h"
#include "models/text.h"

namespace {

// Every bin holds two n x n kernels in every model, so more bins than this
// cannot be honoured for any light curve worth fitting; a count this large is
// a typing error, and is reported before anything is sized by it.
constexpr int kMaxBins = 10000;

// The least ensemble a stretch move can use: the moving walker and one
// partner.
constexpr int kMinWalkers = 2;

std::string num(double v) { return number_text(v); }

// Reads count numbers into a[0..count) from the current line; what names
// them in the message, which says how many were found.
void get_numbers(line_input& in, alglib::real_1d_array& a, int count, const std::string& what) {
  for (int k = 0; k < count; ++k) {
    if (!in.try_get(a[k])) {
      const std::string after = in.found() == "nothing" ? "" : " and then " + in.found();
      in.fail(what, std::to_string(k) + after);
    }
  }
}

}  // namespace

void usage() {
  // Value and description of each template line; the values alone form a
  // valid input file, since text after an entry's values is ignored.
  static const char* const kLines[][2] = {
      {"1", "# of lc"},
      {"lc.dat 0", "name1 secL1"},
      {"3 1e-5 1e-4 5e-4 1e-3", "nfq fqL1 fqL2.."},
      {"1", "mode? 0:lag, n:psd"},
      {"1 1 1 1 1 1 1 1 1 1 1 1", "init. pars"},
      {"0 1", "bin1, bin2,-1: all"},
      {"0", "fit_type"},
      {"0", "strict"},
      {"100 50 50 mcmc.dat", "nrun,nburn,nwk,file"},
  };
  print_frame(std::cerr, '*');
  for (const auto& l : kLines) std::cout << std::setw(30) << std::left << l[0] << l[1] << std::endl;
  print_frame(std::cerr, '*');
}

namespace {

// Lines 1 to nlc + 1: the number of light-curve files, then one line per
// file with its name and segment length.
void read_files(line_input& in, settings& s) {
  in.next("the number of light-curve files nlc");
  s.nlc = in.get<int>("the number of light-curve files nlc (an integer)");
  if (s.nlc < 1) in.fail("at least 1 light-curve file", "nlc = " + std::to_string(s.nlc));

  // Names and segment lengths grow line by line, so a huge nlc ends at the
  // first missing line rather than in a huge allocation.
  std::vector<long long> secl;
  for (int i = 0; i < s.nlc; ++i) {
    const std::string which =
        "light-curve file " + std::to_string(i + 1) + " of " + std::to_string(s.nlc);
    in.next("the name and segment length secL of " + which);
    s.name.push_back(in.word("the name of " + which));
    const long long len = in.get<long long>("the segment length secL of " + s.name.back() +
                                            " (an integer, 0: the whole file)");
    if (len < 0)
      in.fail("a segment length secL of 0 or more for " + s.name.back(), std::to_string(len));
    secl.push_back(len);
  }
  s.secL.setlength(s.nlc);
  for (int i = 0; i < s.nlc; ++i) s.secL[i] = secl[i];
}

// nfq and the nfq + 1 bin edges: positive and strictly ascending.
void read_bins(line_input& in, settings& s) {
  in.next("the number of frequency bins nfq and the nfq + 1 bin edges");
  s.nfq_line = in.line();
  s.nfq = in.get<int>("the number of frequency bins nfq (an integer)");
  if (s.nfq < 1) in.fail("at least 1 frequency bin", "nfq = " + std::to_string(s.nfq));
  if (s.nfq > kMaxBins)
    in.fail("at most " + std::to_string(kMaxBins) + " frequency bins",
            "nfq = " + std::to_string(s.nfq));
  s.fqL.setlength(s.nfq + 1);
  get_numbers(in, s.fqL, s.nfq + 1,
              std::to_string(s.nfq + 1) + " bin edges after nfq = " + std::to_string(s.nfq));
  for (int k = 0; k <= s.nfq; ++k) {
    const double f = s.fqL[k];
    const bool ok = std::isfinite(f) && f > 0.0 && (k == 0 || f > s.fqL[k - 1]);
    if (!ok)
      in.fail("positive, strictly ascending bin edges",
              "edge " + std::to_string(k + 1) + " = " + num(f) +
                  (k > 0 && f > 0.0 ? " after edge " + std::to_string(k) + " = " + num(s.fqL[k - 1])
                                    : ""));
  }
}

// The mode, then the start values: nfq in PSD mode, 4 nfq in lag mode.
void read_mode_and_pars(line_input& in, settings& s) {
  in.next("the mode (0: lag mode, n > 0: PSD of column pair n, -1: PSD of the sum)");
  s.mode_line = in.line();
  s.mode = in.get<int>("the mode (an integer: 0 lag mode, n > 0 or -1 PSD mode)");
  if (s.mode < -1) in.fail("the mode 0 (lag mode), n > 0 or -1 (PSD mode)", std::to_string(s.mode));
  const bool lag = s.mode == 0;

  const int npars = lag ? 4 * s.nfq : s.nfq;
  const std::string pars_what = std::to_string(npars) + " start values (" +
                                (lag ? "4 nfq in lag mode" : "nfq in PSD mode") + ")";
  in.next("the " + pars_what);
  s.pars.setlength(npars);
  get_numbers(in, s.pars, npars, pars_what);
}

// bin1 and bin2: in lag mode two different column pairs (bin1 may be -1);
// in PSD mode present but replaced by the pair of the mode.
void read_pairs(line_input& in, settings& s) {
  in.next("the column pairs bin1 and bin2");
  s.bin_line = in.line();
  s.bin1 = in.get<int>("bin1 (an integer)");
  s.bin2 = in.get<int>("bin2 (an integer) after bin1");
  if (s.mode == 0) {
    if (s.bin1 < -1)
      in.fail("bin1 of -1 (the sum of all pairs but bin2) or a column pair of 0 or more",
              "bin1 = " + std::to_string(s.bin1));
    if (s.bin2 < 0)
      in.fail("a column pair bin2 of 0 or more for the second curve of lag mode (mode 0)",
              "bin2 = " + std::to_string(s.bin2));
    // A pair against itself has a cross spectrum equal to its power: the
    // covariance sits on the edge of positive definiteness and the lag is 0
    // by construction.
    if (s.bin1 == s.bin2)
      in.fail("two different column pairs bin1 and bin2 for the two curves of lag mode",
              "bin1 = bin2 = " + std::to_string(s.bin1));
  } else {
    // PSD mode: the pair comes from mode, counted from 1.
    s.bin1 = s.mode == -1 ? -1 : s.mode - 1;
    s.bin2 = -1;
  }
}

// The last line: nrun, nburn, nwk and the chain-file name, checked when the
// run samples.
void read_sampler(line_input& in, settings& s) {
  in.next("the sampler settings nrun, nburn, nwk and the chain-file name");
  s.file_line = in.line();
  s.nrun = in.get<int>("nrun (an integer)");
  s.nburn = in.get<int>("nburn (an integer) after nrun");
  s.nwk = in.get<int>("nwk (an integer) after nrun and nburn");
  s.file = in.word("the chain-file name after nrun, nburn and nwk");
  if (sampled_parameters(s) == 0) return;
  const std::string why = " for sampling with fit_type " + std::to_string(s.fit_type);
  if (s.nrun < 0) in.fail("nrun of 0 or more" + why, "nrun = " + std::to_string(s.nrun));
  if (s.nburn < 0) in.fail("nburn of 0 or more" + why, "nburn = " + std::to_string(s.nburn));
  if (s.nwk < kMinWalkers)
    in.fail("at least " + std::to_string(kMinWalkers) + " walkers (nwk)" + why,
            "nwk = " + std::to_string(s.nwk));
  // The sampler counts passes and written samples in ints.
  const long long passes = static_cast<long long>(s.nburn) + s.nrun;
  if (passes > INT_MAX)
    in.fail("nburn + nrun of at most " + std::to_string(INT_MAX) + " passes" + why,
            std::to_string(passes));
  const long long samples = static_cast<long long>(s.nwk) * s.nrun;
  if (samples > INT_MAX)
    in.fail("nwk x nrun of at most " + std::to_string(INT_MAX) + " samples" + why,
            std::to_string(samples));
}

settings read_settings(line_input& in) {
  settings s;
  s.path = in.file();
  read_files(in, s);
  read_bins(in, s);
  read_mode_and_pars(in, s);
  read_pairs(in, s);
  in.next("the fit_type");
  s.fit_type = in.get<int>("the fit_type (an integer)");
  in.next("strict (0: keep the lines after the last full segment)");
  s.strict = in.get<int>("strict (an integer, 0: false)") != 0;
  read_sampler(in, s);
  return s;
}

// The column pairs that the mode (PSD mode) or bin1 and bin2 (lag mode) name
// must exist in every light-curve file; the message names the input file's
// line that asks for them and the file that lacks them.
void check_pairs(const settings& s) {
  for (const std::string& lc : s.name) {
    const int nbin = read_lc_header(lc).nbin;
    const std::string pairs = "nbin = " + std::to_string(nbin) +
                              (nbin == 1 ? " column pair" : " column pairs") + " of " + lc;
    if (s.mode > 0 && s.mode > nbin)
      throw input_error(s.path, s.mode_line,
                        "expected a mode from 1 to " + std::to_string(nbin) +
                            " (PSD of a column pair, counted from 1), 0 or -1 for the " + pairs +
                            ", found " + std::to_string(s.mode));
    if (s.mode != 0) continue;
    if (nbin < 2)
      throw input_error(s.path, s.bin_line,
                        "expected a light-curve file with at least 2 column pairs for the two "
                        "curves of lag mode (mode 0), found the " +
                            pairs);
    for (const auto& [which, bin] : {std::pair<const char*, int>{"bin1", s.bin1},
                                     std::pair<const char*, int>{"bin2", s.bin2}}) {
      const int lowest = std::string(which) == "bin1" ? -1 : 0;
      if (bin >= nbin)
        throw input_error(s.path, s.bin_line,
                          std::string("expected ") + which + " from " + std::to_string(lowest) +
                              " to " + std::to_string(nbin - 1) + " for the " + pairs + ", found " +
                              std::to_string(bin));
    }
  }
}

// The sampler truncates its chain file: it must not be the input file or a
// light-curve file, under any path to them (./x, a symbolic or a hard link).
void check_chain_file(const settings& s) {
  auto same = [&](const std::string& other, const std::string& what) {
    std::error_code ec;
    if (std::filesystem::equivalent(s.file, other, ec) && !ec)
      throw input_error(s.path, s.file_line,
                        "expected a chain file that is none of the run's input files, found '" +
                            s.file + "', which is " + what + " " + other);
  };
  same(s.path, "the input file");
  for (const std::string& lc : s.name) same(lc, "the light-curve file");
  // Opening a named pipe for writing blocks until a reader comes.
  std::error_code ec;
  const auto type = std::filesystem::status(s.file, ec).type();
  if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket)
    throw input_error(s.path, s.file_line,
                      "expected a chain file that is a regular file or a device, found '" + s.file +
                          "', which is a " +
                          (type == std::filesystem::file_type::fifo ? "named pipe" : "socket"));
}

// The chain file, opened when the input is checked and held to the end of
// the run: while it is held, an advisory lock on a regular chain file keeps a
// second run from emptying it and splicing its lines into it.
class chain_file_hold {
 public:
  chain_file_hold() = default;
  chain_file_hold(const chain_file_hold&) = delete;
  chain_file_hold& operator=(const chain_file_hold&) = delete;
  ~chain_file_hold() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates the file if missing (the sampler empties it when it starts) and
  // takes the lock; throws input_error when it cannot be created, when it is
  // where standard output goes, or when another run holds it.
  void open(const settings& s) {
    fd_ = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0)
      throw input_error(s.path, s.file_line, "cannot create the chain file '" + s.file + "'");
    struct stat chain {};
    struct stat out {};
    if (::fstat(fd_, &chain) != 0) return;
    // The same file under another name (a redirection, /dev/stdout): chain
    // lines would overwrite the traces and tables. A terminal may take both.
    if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == chain.st_dev &&
        out.st_ino == chain.st_ino && !S_ISCHR(chain.st_mode))
      throw input_error(s.path, s.file_line,
                        "expected a chain file other than the file that standard output goes "
                        "to, found '" +
                            s.file + "'");
    if (S_ISREG(chain.st_mode) && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      throw input_error(s.path, s.file_line,
                        "expected a chain file that no other run is writing, found '" + s.file +
                            "', which another run of tdspec holds");
  }

 private:
  int fd_ = -1;
};

}  // namespace

settings read_input(const std::string& path) {
  line_input in(path, "the input file");
  return read_settings(in);
}

settings read_input(std::istream& in, const std::string& name) {
  line_input lines(in, name);
  return read_settings(lines);
}

void do_work(char* path) {
  settings s = read_input(path);
  check_pairs(s);

  std::vector<segment> segs;
  for (int i = 0; i < s.nlc; ++i) {
    // No file has more data lines than an int counts, so a longer segment
    // length means the same as the longest one.
    const long long len = s.secL[i];
    readLC(segs, s.name[i], len > INT_MAX ? INT_MAX : static_cast<int>(len), s.bin1, s.bin2,
           s.strict);
  }
  if (segs.empty())
    throw input_error(s.path, 0,
                      "expected at least one segment, found none (every light-curve file has "
                      "fewer data lines than its secL, and strict drops them)");

  check_memory(s, segs, physical_memory_bytes());

  chain_file_hold chain;
  if (sampled_parameters(s) > 0) {
    check_chain_file(s);
    // A bad name ends the run before any fit.
    chain.open(s);
  }

  if (s.mode == 0)
    lag_run(s, segs);
  else
    psd_run(s, segs);
}
