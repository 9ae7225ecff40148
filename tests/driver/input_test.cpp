// The input-file template and the parser's line rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/do_work.h"
#include "driver/scratch.h"
#include "driver/settings.h"

namespace {

const std::string kStars = std::string(39, '*') + "\n";

const std::string kTemplate =
    "1                             # of lc\n"
    "lc.dat 0                      name1 secL1\n"
    "3 1e-5 1e-4 5e-4 1e-3         nfq fqL1 fqL2..\n"
    "1                             mode? 0:lag, n:psd\n"
    "1 1 1 1 1 1 1 1 1 1 1 1       init. pars\n"
    "0 1                           bin1, bin2,-1: all\n"
    "0                             fit_type\n"
    "0                             strict\n"
    "100 50 50 mcmc.dat            nrun,nburn,nwk,file\n";

settings parse(const scratch& dir, const std::string& text) {
  dir.write("input.txt", text);
  return read_input(dir.path("input.txt"));
}

TEST(Template, NoArgumentGivesTheMessageAndTheTemplateByteForByte) {
  scratch dir;
  const auto r = dir.run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "** Error ** No input file given.\n" + kStars + kStars);
  EXPECT_EQ(r.out, kTemplate);
}

TEST(Template, IsAValidInputFile) {
  scratch dir;
  const settings s = parse(dir, kTemplate);
  EXPECT_EQ(s.nlc, 1);
  ASSERT_EQ(s.name.size(), 1u);
  EXPECT_EQ(s.name[0], "lc.dat");
  EXPECT_EQ(s.secL[0], 0);
  ASSERT_EQ(s.nfq, 3);
  ASSERT_EQ(s.fqL.length(), 4);
  const double edges[] = {1e-5, 1e-4, 5e-4, 1e-3};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.fqL[k], edges[k]);
  EXPECT_EQ(s.mode, 1);
  ASSERT_EQ(s.pars.length(), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.pars[k], 1.0);
  EXPECT_EQ(s.bin1, 0);
  EXPECT_EQ(s.bin2, -1);
  EXPECT_EQ(s.fit_type, 0);
  EXPECT_FALSE(s.strict);
  EXPECT_EQ(s.nrun, 100);
  EXPECT_EQ(s.nburn, 50);
  EXPECT_EQ(s.nwk, 50);
  EXPECT_EQ(s.file, "mcmc.dat");
  EXPECT_EQ(s.file_line, 9);
}

// A file with Windows line ends reads as the same file without them: the
// words of the names end before the carriage return.
TEST(InputFile, IgnoresACarriageReturnAtEveryLineEnd) {
  std::string crlf;
  for (const char c : kTemplate) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  scratch dir;
  const settings s = parse(dir, crlf);
  EXPECT_EQ(s.name, std::vector<std::string>{"lc.dat"});
  EXPECT_EQ(s.fqL[3], 1e-3);
  EXPECT_EQ(s.nwk, 50);
  EXPECT_EQ(s.file, "mcmc.dat");
}

// A UTF-8 byte-order mark before the first line reads as nothing.
TEST(InputFile, SkipsAByteOrderMarkAtTheStartOfTheFile) {
  scratch dir;
  const settings s = parse(dir, "\xef\xbb\xbf" + std::string(kTemplate));
  EXPECT_EQ(s.nlc, 1);
  EXPECT_EQ(s.name, std::vector<std::string>{"lc.dat"});
}

// Lines without trailing text end their extraction at the end of the string,
// so the stream's state must be cleared for the next line; text after the
// needed values, words ending at a blank, lines after the last entry and a
// last line without newline change nothing.
TEST(InputFile, ReadsEveryLineAfreshAndIgnoresWhatFollowsTheValues) {
  scratch dir;
  const settings s = parse(dir,
                           "2 files\n"
                           "a.dat 4\n"
                           "b.dat 0 more words\n"
                           "2 0.1 0.2 0.4 0.8 extra\n"
                           "0\n"
                           "1 2 3 4 5 6 7 8 9 10\n"
                           "-1 1 7\n"
                           "3\n"
                           "5\n"
                           "7 8 9 my chain.dat\n"
                           "this line is never read");
  EXPECT_EQ(s.nlc, 2);
  EXPECT_EQ(s.name, (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(s.secL[0], 4);
  EXPECT_EQ(s.secL[1], 0);
  ASSERT_EQ(s.nfq, 2);
  EXPECT_EQ(s.fqL[2], 0.4);
  EXPECT_EQ(s.mode, 0);
  ASSERT_EQ(s.pars.length(), 8);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(s.pars[k], k + 1.0);
  EXPECT_EQ(s.bin1, -1);
  EXPECT_EQ(s.bin2, 1);
  EXPECT_EQ(s.fit_type, 3);
  EXPECT_TRUE(s.strict);
  EXPECT_EQ(s.nrun, 7);
  EXPECT_EQ(s.nburn, 8);
  EXPECT_EQ(s.nwk, 9);
  EXPECT_EQ(s.file, "my");
  EXPECT_EQ(s.file_line, 10);
}

TEST(InputFile, ModeChoosesTheColumnPairsAndTheStartVector) {
  struct row {
    const char* mode;
    const char* bins;
    int bin1, bin2, npars;
  };
  const row rows[] = {
      {"2", "0 1", 1, -1, 2},    // PSD of pair 2, counted from 1
      {"1", "5 7", 0, -1, 2},    // the bin line is read and replaced
      {"-1", "0 1", -1, -1, 2},  // PSD of the sum of all pairs
      {"0", "2 0", 2, 0, 8},     // lag mode keeps the pairs as read
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string("mode ") + r.mode);
    scratch dir;
    const settings s = parse(dir, std::string("1\nlc.dat 0\n2 0.1 0.2 0.4\n") + r.mode +
                                      "\n1 2 3 4 5 6 7 8\n" + r.bins + "\n0\n0\n1 2 3 c\n");
    EXPECT_EQ(s.bin1, r.bin1);
    EXPECT_EQ(s.bin2, r.bin2);
    ASSERT_EQ(s.pars.length(), r.npars);
    for (int k = 0; k < r.npars; ++k) EXPECT_EQ(s.pars[k], k + 1.0);
  }
}

TEST(InputFile, StrictIsAnyNonZeroInteger) {
  const std::pair<const char*, bool> rows[] = {
      {"0", false}, {"1", true}, {"5", true}, {"-3", true}};
  for (const auto& [text, strict] : rows) {
    SCOPED_TRACE(text);
    scratch dir;
    const settings s =
        parse(dir, std::string("1\nlc.dat 0\n1 0.1 0.2\n1\n0\n0 0\n0\n") + text + "\n1 2 3 c\n");
    EXPECT_EQ(s.strict, strict);
  }
}

// The sampler settings only matter where lag mode samples.
TEST(InputFile, PsdModeTakesAnyReadableSamplerSettings) {
  scratch dir;
  const settings s = parse(dir, "1\nlc.dat 0\n1 0.1 0.2\n1\n0\n0 0\n2\n0\n-5 -6 0 c\n");
  EXPECT_EQ(s.nrun, -5);
  EXPECT_EQ(s.nwk, 0);
}

}  // namespace
