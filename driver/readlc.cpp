#include "driver/readlc.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/input_error.h"
#include "driver/line_input.h"
#include "models/text.h"

namespace {

std::string num(double v) { return number_text(v); }

// What a data line must hold, for the message about one that does not.
std::string data_line_contents(long long nnum, int nbin) {
  return std::to_string(nnum) + " numbers (the time, then a value and an error for " +
         (nbin == 1 ? std::string("1 column pair") : std::to_string(nbin) + " column pairs") + ")";
}

// Column of the data line (counted from 1, the time is column 1) that holds
// the value of pair j.
long long value_column(int j) { return 2 + 2 * static_cast<long long>(j); }

const char* const kReread =
    "the light-curve file to read again as in the counting pass (not a pipe, not changed "
    "meanwhile)";

// Rounding of a time as a double: half the spacing of the doubles next to it.
double time_rounding(double t) {
  const double a = std::fabs(t);
  return 0.5 * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
}

// The kernels see the samples through their time differences, which must be
// resolved far below the time-bin size: a time column far from zero in the
// unit of dt (a Julian date in seconds) loses the spacing of the samples.
constexpr double kTimeResolution = 1e-3;  // of dt

// Takes the 1 + 2 nbin numbers of the current data line in file order: the
// time, then value and error of pair 0, of pair 1, ... Calls put(k, x) for the
// k-th number. Throws when the line holds fewer readable numbers, a time that
// a double holds only more coarsely than kTimeResolution dt, or an error that
// is no standard deviation (negative or not finite; 0 is allowed).
template <class Put>
void read_data_line(line_input& in, const lc_header& h, Put put) {
  const long long nnum = 1 + 2 * static_cast<long long>(h.nbin);
  for (long long k = 0; k < nnum; ++k) {
    double x = 0.0;
    if (!in.try_get(x)) {
      const std::string after = in.found() == "nothing" ? "" : " and then " + in.found();
      in.fail(data_line_contents(nnum, h.nbin), std::to_string(k) + after);
    }
    if (k == 0 && time_rounding(x) > kTimeResolution * h.dt)
      in.fail("a time that a double holds to within " + num(kTimeResolution) + " dt = " +
                  num(kTimeResolution * h.dt) + " so that consecutive times keep their spacing",
              num(x) + ", held only to within " + num(time_rounding(x)) +
                  " (subtract an offset, such as the first time, from the time column)");
    const bool is_error = k > 0 && k % 2 == 0;
    if (is_error && !(x >= 0.0 && std::isfinite(x)))
      in.fail("a 1-sigma error of 0 or more in column " + std::to_string(k + 1), num(x));
    put(k, x);
  }
}

// A segment carries information only if its curve varies: the models take
// each curve's mean off, and a constant curve (one sample, or equal values)
// leaves a zero data vector whose best power is none at all. The message
// names the segment's first data line and the curve's column.
void check_varies(const std::string& file, long first_line, const lcurve& c,
                  const std::string& column) {
  if (c.n < 2)
    throw input_error(file, first_line,
                      "expected a segment of at least 2 data lines, found 1 (one sample carries "
                      "no information)");
  double sum = 0.0;
  for (int i = 0; i < c.n; ++i) sum += c.lc[i];
  const double mean = sum / c.n;
  for (int i = 1; i < c.n; ++i)
    if (c.lc[i] - mean != c.lc[0] - mean) return;
  throw input_error(file, first_line,
                    "expected values that vary within the segment that starts here, found " +
                        std::to_string(c.n) + " equal values in " + column +
                        " (a constant segment carries no information)");
}

void check_pair(const line_input& in, const char* which, int bin, int nbin, const char* note) {
  if (bin >= -1 && bin < nbin) return;
  in.fail(std::string(which) + " from -1 to " + std::to_string(nbin - 1) + " for nbin = " +
              std::to_string(nbin) + (nbin == 1 ? " column pair" : " column pairs"),
          std::to_string(bin) + note);
}

// Header: a tag word (not used), the time-bin size and the number of pairs.
lc_header read_header(line_input& in) {
  in.next("the header (a word, the time-bin size dt and the number of column pairs nbin)");
  in.word("the header's first word");
  lc_header h;
  h.dt = in.get<double>("the time-bin size dt (a number) after the header's first word");
  if (!(h.dt > 0.0) || !std::isfinite(h.dt)) in.fail("a positive time-bin size dt", num(h.dt));
  h.nbin = in.get<int>("the number of column pairs nbin (an integer) after dt");
  if (h.nbin < 1) in.fail("at least 1 column pair", "nbin = " + std::to_string(h.nbin));
  return h;
}

// Counting pass: the number of data lines. Every data line is checked here,
// before any array is sized by nbin, so a header with a huge nbin fails on its
// first short data line.
int count_data_lines(line_input& in, const lc_header& h) {
  int ndata = 0;
  while (in.read_line()) {
    if (in.text().empty()) continue;
    read_data_line(in, h, [](long long, double) {});
    ++ndata;
  }
  if (ndata == 0)
    throw input_error(in.file(), 0, "expected data lines after the header, found none");
  return ndata;
}

// Lengths of the segments of ndata lines. A file shorter than one segment
// gives one segment of all its lines, unless strict asks for full segments
// only.
std::vector<int> segment_lengths(int ndata, int secL, bool strict) {
  const int len = secL == 0 ? ndata : secL;
  const int nseg = ndata / len;
  std::vector<int> seglen(nseg, len);
  if (!strict) {
    if (nseg == 0)
      seglen.push_back(ndata);
    else
      seglen.back() += ndata - nseg * len;
  }
  return seglen;
}

// The columns of the next n data lines: times, and value and error of every
// pair. Returns the line of the first of them.
long read_columns(line_input& in, const lc_header& h, int n, alglib::real_1d_array& t,
                  std::vector<alglib::real_1d_array>& val,
                  std::vector<alglib::real_1d_array>& err) {
  t.setlength(n);
  val.assign(h.nbin, alglib::real_1d_array());
  err.assign(h.nbin, alglib::real_1d_array());
  for (int j = 0; j < h.nbin; ++j) {
    val[j].setlength(n);
    err[j].setlength(n);
  }
  long first_line = 0;
  for (int i = 0; i < n; ++i) {
    // Empty lines among the data lines were not counted; skip them here too.
    do {
      if (!in.read_line()) in.fail(kReread, "the end of the file");
    } while (in.text().empty());
    if (i == 0) first_line = in.line();
    read_data_line(in, h, [&](long long k, double x) {
      if (k == 0) {
        t[i] = x;
        return;
      }
      const auto j = static_cast<std::size_t>((k - 1) / 2);
      ((k - 1) % 2 == 0 ? val[j] : err[j])[i] = x;
    });
  }
  return first_line;
}

// The segment's curves from its columns: pair bin1, or with bin1 = -1 the sum
// of every pair but bin2 (errors in quadrature); then pair bin2 unless it is
// -1.
// lcurve copies the arrays it is given, through non-const references.
segment make_segment(const lc_header& h, alglib::real_1d_array& t,
                     std::vector<alglib::real_1d_array>& val,
                     std::vector<alglib::real_1d_array>& err, int bin1, int bin2) {
  const int n = static_cast<int>(t.length());
  segment seg;
  if (bin1 == -1) {
    alglib::real_1d_array sum, sum_err;
    sum.setlength(n);
    sum_err.setlength(n);
    for (int i = 0; i < n; ++i) {
      double s = 0.0, s2 = 0.0;
      for (int j = 0; j < h.nbin; ++j) {
        if (j == bin2) continue;
        s += val[j][i];
        s2 += err[j][i] * err[j][i];
      }
      sum[i] = s;
      sum_err[i] = std::sqrt(s2);
    }
    seg.emplace_back(t, sum, sum_err, h.dt);
  } else {
    seg.emplace_back(t, val[bin1], err[bin1], h.dt);
  }
  if (bin2 != -1) seg.emplace_back(t, val[bin2], err[bin2], h.dt);
  return seg;
}

void read_lc(std::vector<segment>& segs, line_input& in, int secL, int bin1, int bin2,
             bool strict) {
  const std::string& name = in.file();
  if (secL < 0)
    throw input_error(name, 0,
                      "expected a segment length secL of 0 or more, found " + std::to_string(secL));

  const lc_header h = read_header(in);
  check_pair(in, "bin1", bin1, h.nbin, " (in PSD mode bin1 is mode - 1)");
  check_pair(in, "bin2", bin2, h.nbin, "");
  if (bin1 == -1 && bin2 != -1 && h.nbin < 2)
    in.fail("at least 2 column pairs to sum all pairs but bin2 (bin1 = -1)",
            "nbin = " + std::to_string(h.nbin));

  const int ndata = count_data_lines(in, h);

  // Rewind and skip the header for the reading pass. A file that cannot be
  // read a second time (a pipe) or that shrank meanwhile ends here, not in
  // an endless search for the next data line.
  in.rewind();
  if (!in.read_line()) in.fail(kReread, "the end of the file");

  for (const int n : segment_lengths(ndata, secL, strict)) {
    alglib::real_1d_array t;
    std::vector<alglib::real_1d_array> val, err;
    const long first_line = read_columns(in, h, n, t, val, err);
    segment seg = make_segment(h, t, val, err, bin1, bin2);
    check_varies(name, first_line, seg[0],
                 bin1 == -1 ? "the sum of the column pairs"
                            : "column " + std::to_string(value_column(bin1)));
    if (bin2 != -1)
      check_varies(name, first_line, seg[1], "column " + std::to_string(value_column(bin2)));
    segs.push_back(seg);
  }
}

}  // namespace

void readLC(std::vector<segment>& segs, std::string name, int secL, int bin1, int bin2,
            bool strict) {
  line_input in(name, "the light-curve file");
  read_lc(segs, in, secL, bin1, bin2, strict);
}

void readLC(std::vector<segment>& segs, std::istream& in, const std::string& name, int secL,
            int bin1, int bin2, bool strict) {
  line_input lines(in, name);
  read_lc(segs, lines, secL, bin1, bin2, strict);
}

lc_header read_lc_header(const std::string& name) {
  line_input in(name, "the light-curve file");
  return read_header(in);
}
