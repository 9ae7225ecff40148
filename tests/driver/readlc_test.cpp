// The light-curve reader on small hand-made files: segmentation, the summed
// curve, pairs, file order and empty lines.

#include "driver/readlc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/input_error.h"
#include "driver/scratch.h"

namespace {

// Ten data lines of one pair: time i, value 10 + i, error 0.5 + i.
std::string ten_lines() {
  std::string text = "tag 2.5 1\n";
  for (int i = 0; i < 10; ++i)
    text += std::to_string(i) + " " + std::to_string(10 + i) + " " + std::to_string(0.5 + i) + "\n";
  return text;
}

// Checks that the curve holds data lines first .. first + n - 1 of ten_lines.
void expect_lines(const lcurve& c, int first, int n) {
  ASSERT_EQ(c.n, n);
  ASSERT_EQ(c.t.length(), n);
  ASSERT_EQ(c.lc.length(), n);
  ASSERT_EQ(c.lce.length(), n);
  EXPECT_EQ(c.dt, 2.5);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c.t[i], first + i);
    EXPECT_EQ(c.lc[i], 10 + first + i);
    EXPECT_EQ(c.lce[i], 0.5 + first + i);
  }
}

TEST(ReadLC, CutsDataLinesIntoSegmentsInFileOrder) {
  struct row {
    int secL;
    bool strict;
    std::vector<int> lengths;
  };
  const row rows[] = {
      {4, false, {4, 6}},    // the leftover joins the last segment
      {4, true, {4, 4}},     // the leftover is dropped
      {3, true, {3, 3, 3}},  //
      {0, false, {10}},      // 0: the whole file
      {0, true, {10}},       //
      {10, true, {10}},      // exactly one segment
      {12, false, {10}},     // shorter than one segment: all its lines
      {12, true, {}},        // shorter than one segment: nothing
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("secL " + std::to_string(r.secL) + (r.strict ? " strict" : ""));
    scratch dir;
    dir.write("lc.dat", ten_lines());
    std::vector<segment> segs;
    readLC(segs, dir.path("lc.dat"), r.secL, 0, -1, r.strict);
    ASSERT_EQ(segs.size(), r.lengths.size());
    int first = 0;
    for (std::size_t s = 0; s < segs.size(); ++s) {
      ASSERT_EQ(segs[s].size(), 1u);
      expect_lines(segs[s][0], first, r.lengths[s]);
      first += r.lengths[s];
    }
  }
}

TEST(ReadLC, AppendsTheSegmentsOfEachFileAfterThoseBefore) {
  scratch dir;
  dir.write("a.dat", ten_lines());
  dir.write("b.dat", "tag 2.5 1\n100 7 1\n101 8 1\n102 9 1\n");
  std::vector<segment> segs;
  readLC(segs, dir.path("a.dat"), 5, 0, -1, false);
  readLC(segs, dir.path("b.dat"), 0, 0, -1, false);
  ASSERT_EQ(segs.size(), 3u);
  expect_lines(segs[0][0], 0, 5);
  expect_lines(segs[1][0], 5, 5);
  ASSERT_EQ(segs[2][0].n, 3);
  EXPECT_EQ(segs[2][0].t[0], 100);
  EXPECT_EQ(segs[2][0].lc[2], 9);
}

// Three pairs with errors 3, 12 and 4: pairs 0 and 2 combine to an error of
// 5, all three to 13.
TEST(ReadLC, SumsEveryPairButBin2WithErrorsInQuadrature) {
  const std::string file =
      "tag 1 3\n"
      "0  1 3  10 12  100 4\n"
      "1  2 3  20 12  200 4 999 999\n";  // numbers after the pairs are ignored
  struct row {
    int bin1, bin2;
    std::vector<double> v0, e0;  // first curve at the two times
    bool pair;                   // a second curve: pair 1
  };
  const row rows[] = {
      {-1, 1, {101, 202}, {5, 5}, true},
      {-1, -1, {111, 222}, {13, 13}, false},
      {2, -1, {100, 200}, {4, 4}, false},
      {0, 1, {1, 2}, {3, 3}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("bin1 " + std::to_string(r.bin1) + " bin2 " + std::to_string(r.bin2));
    scratch dir;
    dir.write("lc.dat", file);
    std::vector<segment> segs;
    readLC(segs, dir.path("lc.dat"), 0, r.bin1, r.bin2, false);
    ASSERT_EQ(segs.size(), 1u);
    ASSERT_EQ(segs[0].size(), r.pair ? 2u : 1u);
    const lcurve& first = segs[0][0];
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(first.t[i], i);
      EXPECT_EQ(first.lc[i], r.v0[i]);
      EXPECT_EQ(first.lce[i], r.e0[i]);
    }
    if (!r.pair) continue;
    const lcurve& second = segs[0][1];
    EXPECT_EQ(second.dt, first.dt);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(second.t[i], i);
      EXPECT_EQ(second.lc[i], 10.0 * (i + 1));
      EXPECT_EQ(second.lce[i], 12);
    }
  }
}

// An empty line is no data line wherever it stands: the segments take the
// next data lines in order.
TEST(ReadLC, SkipsEmptyLinesAmongAndAfterTheDataLines) {
  scratch dir;
  dir.write("lc.dat", "tag 2.5 1\n\n0 10 0.5\n1 11 1.5\n\n\n2 12 2.5\n3 13 3.5\n\n\n");
  std::vector<segment> segs;
  readLC(segs, dir.path("lc.dat"), 2, 0, -1, true);
  ASSERT_EQ(segs.size(), 2u);
  expect_lines(segs[0][0], 0, 2);
  expect_lines(segs[1][0], 2, 2);
}

// The reader takes a file twice, counting and then reading; a pipe can be
// read only once, and opening one waits for a writer. It is refused without
// being opened, here while a writer holds it open.
TEST(ReadLC, RefusesANamedPipeWithoutOpeningIt) {
  scratch dir;
  const std::string fifo = dir.path("lc.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  std::vector<segment> segs;
  try {
    readLC(segs, fifo, 0, 0, -1, false);
    ADD_FAILURE() << "a pipe was read";
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tdspec: " + fifo +
                  ": cannot open the light-curve file: not a regular file (a named pipe)");
  }
  close(writer);
  EXPECT_TRUE(segs.empty());
}

// Lines that end in a carriage return (files written on Windows) read as
// the same lines without it, the empty ones included; zero errors are
// measurements without noise and stay allowed.
TEST(ReadLC, IgnoresACarriageReturnAtEveryLineEnd) {
  const std::string lf = "tag 2.5 1\n\n0 10 0\n1 11 1.5\n\n2 12 2.5\n3 13 3.5\n\n";
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::istringstream in(crlf);
  std::vector<segment> segs;
  readLC(segs, in, "lc.dat", 2, 0, -1, true);
  ASSERT_EQ(segs.size(), 2u);
  ASSERT_EQ(segs[0][0].n, 2);
  EXPECT_EQ(segs[0][0].lce[0], 0.0);
  EXPECT_EQ(segs[0][0].lc[1], 11.0);
  EXPECT_EQ(segs[0][0].lce[1], 1.5);
  ASSERT_EQ(segs[1][0].n, 2);
  EXPECT_EQ(segs[1][0].t[1], 3.0);
  EXPECT_EQ(segs[1][0].lce[1], 3.5);
}

// A UTF-8 byte-order mark at the start of the file is no part of the tag;
// the same bytes elsewhere are data and still unreadable.
TEST(ReadLC, SkipsAByteOrderMarkAtTheStartOfTheFile) {
  std::istringstream in("\xef\xbb\xbftag 2.5 1\n0 10 0.5\n1 11 1.5\n");
  std::vector<segment> segs;
  readLC(segs, in, "lc.dat", 0, 0, -1, false);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0][0].dt, 2.5);
  EXPECT_EQ(segs[0][0].lc[1], 11.0);
}

// Times far from zero in units of dt lose the spacing of the samples: 1e14
// is held to 1/64, against dt = 0.001; 1e9 to 1.2e-7 is fine.
TEST(ReadLC, RefusesTimesThatADoubleHoldsMoreCoarselyThanAThousandthOfDt) {
  auto file = [](double t0) {
    std::ostringstream text;
    text.precision(17);
    text << "lc 0.001 1\n";
    for (int i = 0; i < 4; ++i) text << t0 << "." << i << "00 " << (i % 3) << " 0.1\n";
    return text.str();
  };
  std::vector<segment> segs;
  {
    std::istringstream in(file(1e9));
    EXPECT_NO_THROW(readLC(segs, in, "lc.dat", 0, 0, -1, false));
  }
  std::istringstream in(file(1e14));
  try {
    readLC(segs, in, "lc.dat", 0, 0, -1, false);
    FAIL() << "accepted times of 1e14 with dt 0.001";
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tdspec: lc.dat:2: expected a time that a double holds to within 0.001 dt = 1e-06 "
              "so that consecutive times keep their spacing, found 1e+14, held only to within "
              "0.0078125 (subtract an offset, such as the first time, from the time column)");
  }
}

}  // namespace
