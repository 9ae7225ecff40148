// Bad input through the built program: one line on standard error naming the
// file and line, exit status 2, nothing on standard output, no file written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/scratch.h"

namespace {

// A valid PSD-mode input over lc.dat; cases replace single lines.
const std::vector<std::string> kPsd = {"1", "lc.dat 0", "2 0.05 0.1 0.5",  "1", "0 0", "0 1",
                                       "0", "0",        "10 5 4 chain.dat"};
// A valid lag-mode input that samples the lag model (fit_type 2).
const std::vector<std::string> kLag = {
    "1", "lc.dat 0", "2 0.05 0.1 0.5", "0", "0 0 0 0 0 0 0 0", "0 1", "2", "0", "10 5 4 chain.dat"};

const std::string kLc =
    "lc 1 2\n0 1.0 0.1 2.0 0.1\n1 1.5 0.1 2.5 0.1\n2 0.5 0.1 1.5 0.1\n3 1.2 0.1 2.2 0.1\n";

// One broken input and the exact error it must give. The fields stand in the order that the
// aggregate initialisers of kCases use, so a new field in the middle shifts the rows.
struct bad_case {
  const char* what;
  std::vector<std::string> base;             // input lines before the changes
  std::map<int, std::string> change;         // line number (from 1) -> new text; "" empties it
  int keep;                                  // lines kept (-1: all)
  std::map<std::string, std::string> files;  // light-curve files to write
  std::string message;                       // the line on standard error
};

// The input file of base with the changed lines, cut to keep lines (-1: all).
std::string join(std::vector<std::string> lines, const std::map<int, std::string>& change = {},
                 int keep = -1) {
  // Keys count from 1 and must lie within the lines of base. An empty text leaves an empty line in
  // place, so the numbers of the lines after it stay the same.
  for (const auto& [line, text] : change) lines[line - 1] = text;
  if (keep >= 0) lines.resize(keep);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string join(const bad_case& c) { return join(c.base, c.change, c.keep); }

// Namespace-scope objects of one source file are initialised in the order they are defined, so kLc
// has to stay above this map, and this map above kCases, which copies it.
const std::map<std::string, std::string> kLcFile = {{"lc.dat", kLc}};

std::map<std::string, std::string> lc(const std::string& text) { return {{"lc.dat", text}}; }

// One line longer than any the readers take.
constexpr std::size_t kOverLongLine = (std::size_t{1} << 20) + 1;

// Fits files with nbin = 2, where a data line holds 1 + 2 x 2 = 5 numbers; the huge nbin case
// writes its own text, with 1 + 2 x 1000000000 = 2000000001.
const std::string kDataPairs = " (the time, then a value and an error for 2 column pairs)";

const bad_case kCases[] = {
    // The input file and its lines.
    {"empty input file",
     kPsd,
     {},
     0,
     kLcFile,
     "tdspec: input.txt:1: expected the number of light-curve files nlc, found the end of the "
     "file"},
    {"missing last line",
     kPsd,
     {},
     8,
     kLcFile,
     "tdspec: input.txt:9: expected the sampler settings nrun, nburn, nwk and the chain-file "
     "name, found the end of the file"},
    {"unreadable nlc",
     kPsd,
     {{1, "x"}},
     -1,
     kLcFile,
     "tdspec: input.txt:1: expected the number of light-curve files nlc (an integer), found 'x'"},
    {"no light-curve file",
     kPsd,
     {{1, "0"}},
     -1,
     kLcFile,
     "tdspec: input.txt:1: expected at least 1 light-curve file, found nlc = 0"},
    {"huge nlc",
     kPsd,
     {{1, "2000000000"}},
     2,
     kLcFile,
     "tdspec: input.txt:3: expected the name and segment length secL of light-curve file 2 of "
     "2000000000, found the end of the file"},
    {"empty file line",
     kPsd,
     {{2, ""}},
     -1,
     kLcFile,
     "tdspec: input.txt:2: expected the name of light-curve file 1 of 1, found nothing"},
    {"secL not an integer",
     kPsd,
     {{2, "lc.dat 1.5"}},
     -1,
     kLcFile,
     "tdspec: input.txt:2: expected the segment length secL of lc.dat (an integer, 0: the whole "
     "file), found '1.5'"},
    {"negative secL",
     kPsd,
     {{2, "lc.dat -1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:2: expected a segment length secL of 0 or more for lc.dat, found -1"},
    {"no bins",
     kPsd,
     {{3, "0 0.1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected at least 1 frequency bin, found nfq = 0"},
    {"huge nfq",
     kPsd,
     {{3, "20000 0.1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected at most 10000 frequency bins, found nfq = 20000"},
    {"too few edges",
     kPsd,
     {{3, "2 0.05 0.1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected 3 bin edges after nfq = 2, found 2"},
    {"unreadable edge",
     kPsd,
     {{3, "2 0.05 abc 0.5"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected 3 bin edges after nfq = 2, found 1 and then 'abc'"},
    {"edge beyond the doubles",
     kPsd,
     {{3, "2 0.05 0.1 1e999"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected 3 bin edges after nfq = 2, found 2 and then '1e999'"},
    {"descending edges",
     kPsd,
     {{3, "2 0.05 0.5 0.1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected positive, strictly ascending bin edges, found edge 3 = 0.1 "
     "after edge 2 = 0.5"},
    {"equal edges",
     kPsd,
     {{3, "2 0.1 0.1 0.5"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected positive, strictly ascending bin edges, found edge 2 = 0.1 "
     "after edge 1 = 0.1"},
    {"zero edge",
     kPsd,
     {{3, "2 0 0.1 0.5"}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected positive, strictly ascending bin edges, found edge 1 = 0"},
    {"empty mode line",
     kPsd,
     {{4, ""}},
     -1,
     kLcFile,
     "tdspec: input.txt:4: expected the mode (an integer: 0 lag mode, n > 0 or -1 PSD mode), "
     "found nothing"},
    {"mode below -1",
     kPsd,
     {{4, "-2"}},
     -1,
     kLcFile,
     "tdspec: input.txt:4: expected the mode 0 (lag mode), n > 0 or -1 (PSD mode), found -2"},
    {"too few PSD start values",
     kPsd,
     {{5, "0.1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:5: expected 2 start values (nfq in PSD mode), found 1"},
    {"too few lag start values",
     kLag,
     {{5, "0 0 0 0"}},
     -1,
     kLcFile,
     "tdspec: input.txt:5: expected 8 start values (4 nfq in lag mode), found 4"},
    {"PSD bin line with one value",
     kPsd,
     {{6, "0"}},
     -1,
     kLcFile,
     "tdspec: input.txt:6: expected bin2 (an integer) after bin1, found nothing"},
    {"lag mode without second curve",
     kLag,
     {{6, "0 -1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:6: expected a column pair bin2 of 0 or more for the second curve of lag "
     "mode (mode 0), found bin2 = -1"},
    {"lag bin1 below -1",
     kLag,
     {{6, "-2 1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:6: expected bin1 of -1 (the sum of all pairs but bin2) or a column pair "
     "of 0 or more, found bin1 = -2"},
    {"lag mode with bin1 = bin2",
     kLag,
     {{6, "1 1"}},
     -1,
     kLcFile,
     "tdspec: input.txt:6: expected two different column pairs bin1 and bin2 for the two curves "
     "of lag mode, found bin1 = bin2 = 1"},
    {"PSD mode beyond the file's column pairs",
     kPsd,
     {{4, "3"}},
     -1,
     kLcFile,
     "tdspec: input.txt:4: expected a mode from 1 to 2 (PSD of a column pair, counted from 1), 0 "
     "or -1 for the nbin = 2 column pairs of lc.dat, found 3"},
    {"lag mode with bin2 beyond the file's column pairs",
     kLag,
     {{6, "0 2"}},
     -1,
     kLcFile,
     "tdspec: input.txt:6: expected bin2 from 0 to 1 for the nbin = 2 column pairs of lc.dat, "
     "found 2"},
    {"control bytes in a line are shown escaped",
     kPsd,
     {{1, "\x1b[2J\x07"}},
     -1,
     kLcFile,
     "tdspec: input.txt:1: expected the number of light-curve files nlc (an integer), found "
     "'\\x1b[2J\\x07'"},
    {"a NUL byte does not cut the message",
     kPsd,
     {{1, std::string("1\0x", 3)}},
     -1,
     kLcFile,
     "tdspec: input.txt:1: expected the number of light-curve files nlc (an integer), found "
     "'1\\0x'"},
    {"byte-order mark skipped before a bad first value",
     kPsd,
     {{1, "\xef\xbb\xbfx"}},
     -1,
     kLcFile,
     "tdspec: input.txt:1: expected the number of light-curve files nlc (an integer), found 'x'"},
    {"unreadable fit_type",
     kPsd,
     {{7, "a"}},
     -1,
     kLcFile,
     "tdspec: input.txt:7: expected the fit_type (an integer), found 'a'"},
    {"unreadable strict",
     kPsd,
     {{8, "yes"}},
     -1,
     kLcFile,
     "tdspec: input.txt:8: expected strict (an integer, 0: false), found 'yes'"},
    {"sampler line without nwk",
     kPsd,
     {{9, "10 5"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected nwk (an integer) after nrun and nburn, found nothing"},
    {"sampler line without chain file",
     kPsd,
     {{9, "10 5 4"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected the chain-file name after nrun, nburn and nwk, found "
     "nothing"},
    {"one walker",
     kLag,
     {{9, "10 5 1 chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected at least 2 walkers (nwk) for sampling with fit_type 2, "
     "found nwk = 1"},
    {"negative nrun",
     kLag,
     {{7, "4"}, {9, "-1 5 4 chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected nrun of 0 or more for sampling with fit_type 4, found nrun "
     "= -1"},
    {"negative nburn",
     kLag,
     {{9, "10 -1 4 chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected nburn of 0 or more for sampling with fit_type 2, found "
     "nburn = -1"},
    {"pass count beyond an int",
     kLag,
     {{9, "2147483647 2147483647 4 chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected nburn + nrun of at most 2147483647 passes for sampling with "
     "fit_type 2, found 4294967294"},
    {"sample count beyond an int",
     kLag,
     {{7, "4"}, {9, "1073741824 0 2 chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: expected nwk x nrun of at most 2147483647 samples for sampling with "
     "fit_type 4, found 2147483648"},
    {"chain file in a missing folder",
     kLag,
     {{9, "10 5 4 nodir/chain.dat"}},
     -1,
     kLcFile,
     "tdspec: input.txt:9: cannot create the chain file 'nodir/chain.dat'"},

    // The light-curve files.
    {"missing light-curve file",
     kPsd,
     {},
     -1,
     {},
     "tdspec: lc.dat: cannot open the light-curve file"},
    {"folder as light-curve file",
     kPsd,
     {{2, ". 0"}},
     -1,
     {},
     "tdspec: .: cannot open the light-curve file: not a regular file (a folder)"},
    {"endless device as light-curve file",
     kPsd,
     {{2, "/dev/zero 0"}},
     -1,
     {},
     "tdspec: /dev/zero: cannot open the light-curve file: not a regular file (a character "
     "device)"},
    {"light-curve file of one endless line",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n" + std::string(kOverLongLine, '1')),
     "tdspec: lc.dat:2: expected a line of at most 1 MiB (1048576 characters), found a line that "
     "is too long"},
    {"input file with an endless line",
     kPsd,
     {{3, "2 0.05 0.1 0.5" + std::string(kOverLongLine, ' ')}},
     -1,
     kLcFile,
     "tdspec: input.txt:3: expected a line of at most 1 MiB (1048576 characters), found a line "
     "that is too long"},
    {"empty light-curve file",
     kPsd,
     {},
     -1,
     lc(""),
     "tdspec: lc.dat:1: expected the header (a word, the time-bin size dt and the number of "
     "column pairs nbin), found the end of the file"},
    {"unreadable dt",
     kPsd,
     {},
     -1,
     lc("lc x 2\n0 1 1 1 1\n"),
     "tdspec: lc.dat:1: expected the time-bin size dt (a number) after the header's first word, "
     "found 'x'"},
    {"zero dt",
     kPsd,
     {},
     -1,
     lc("lc 0 2\n0 1 1 1 1\n"),
     "tdspec: lc.dat:1: expected a positive time-bin size dt, found 0"},
    {"header without nbin",
     kPsd,
     {},
     -1,
     lc("lc 1\n0 1 1 1 1\n"),
     "tdspec: lc.dat:1: expected the number of column pairs nbin (an integer) after dt, found "
     "nothing"},
    {"no column pair",
     kPsd,
     {},
     -1,
     lc("lc 1 0\n0\n"),
     "tdspec: lc.dat:1: expected at least 1 column pair, found nbin = 0"},
    {"sum of no pair",
     kLag,
     {{6, "-1 0"}},
     -1,
     lc("lc 1 1\n0 1 1\n1 2 1\n"),
     "tdspec: input.txt:6: expected a light-curve file with at least 2 column pairs for the two "
     "curves of lag mode (mode 0), found the nbin = 1 column pair of lc.dat"},
    {"short data line",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 1 1 1\n1 1 1 1 1\n2 1 1 1\n"),
     "tdspec: lc.dat:4: expected 5 numbers" + kDataPairs + ", found 4"},
    {"unreadable value after an empty line",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 1 1 1\n\n1 1 x 1 1\n"),
     "tdspec: lc.dat:4: expected 5 numbers" + kDataPairs + ", found 2 and then 'x'"},
    {"line of blanks",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 1 1 1\n   \n"),
     "tdspec: lc.dat:3: expected 5 numbers" + kDataPairs + ", found 0"},
    {"huge nbin",
     kPsd,
     {},
     -1,
     lc("lc 1 1000000000\n0 1 1 1 1\n"),
     "tdspec: lc.dat:2: expected 2000000001 numbers (the time, then a value and an error for "
     "1000000000 column pairs), found 5"},
    {"negative error",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 0.1 2 0.1\n1 2 0.1 3 -0.1\n"),
     "tdspec: lc.dat:3: expected a 1-sigma error of 0 or more in column 5, found -0.1"},
    {"error that is not a number",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 0.1 2 0.1\n1 2 nan 3 0.1\n"),
     "tdspec: lc.dat:3: expected 5 numbers" + kDataPairs + ", found 2 and then 'nan'"},
    {"error beyond the doubles",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1 0.1 2 0.1\n1 2 0.1 3 1e999\n"),
     "tdspec: lc.dat:3: expected 5 numbers" + kDataPairs + ", found 4 and then '1e999'"},
    {"constant light curve",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n0 1.5 0.1 2 0.1\n1 1.5 0.2 3 0.1\n2 1.5 0.1 4 0.1\n"),
     "tdspec: lc.dat:2: expected values that vary within the segment that starts here, found 3 "
     "equal values in column 2 (a constant segment carries no information)"},
    {"constant second segment after an empty line",
     kPsd,
     {{2, "lc.dat 2"}},
     -1,
     lc("lc 1 2\n0 1 0.1 2 0.1\n1 2 0.1 3 0.1\n\n2 0.3 0.1 2 0.1\n3 0.3 0.1 3 0.1\n"),
     "tdspec: lc.dat:5: expected values that vary within the segment that starts here, found 2 "
     "equal values in column 2 (a constant segment carries no information)"},
    {"constant second curve of lag mode",
     kLag,
     {},
     -1,
     lc("lc 1 2\n0 1 0.1 2 0.1\n1 2 0.1 2 0.1\n2 3 0.1 2 0.1\n"),
     "tdspec: lc.dat:2: expected values that vary within the segment that starts here, found 3 "
     "equal values in column 4 (a constant segment carries no information)"},
    {"sum of pairs that is equal everywhere",
     kPsd,
     {{4, "-1"}},
     -1,
     lc("lc 1 2\n0 1 0.1 3 0.1\n1 2 0.1 2 0.1\n2 3 0.1 1 0.1\n"),
     "tdspec: lc.dat:2: expected values that vary within the segment that starts here, found 3 "
     "equal values in the sum of the column pairs (a constant segment carries no information)"},
    {"segment of one sample",
     kPsd,
     {{2, "lc.dat 1"}},
     -1,
     kLcFile,
     "tdspec: lc.dat:2: expected a segment of at least 2 data lines, found 1 (one sample carries "
     "no information)"},
    {"file of one sample",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n\n0 1 0.1 2 0.1\n"),
     "tdspec: lc.dat:3: expected a segment of at least 2 data lines, found 1 (one sample carries "
     "no information)"},
    {"no data lines",
     kPsd,
     {},
     -1,
     lc("lc 1 2\n\n\n"),
     "tdspec: lc.dat: expected data lines after the header, found none"},
    {"no segment",
     kPsd,
     {{2, "lc.dat 5"}, {8, "1"}},
     -1,
     kLcFile,
     "tdspec: input.txt: expected at least one segment, found none (every light-curve file has "
     "fewer data lines than its secL, and strict drops them)"},
    {"no segment for a secL beyond an int",
     kPsd,
     {{2, "lc.dat 99999999999"}, {8, "1"}},
     -1,
     kLcFile,
     "tdspec: input.txt: expected at least one segment, found none (every light-curve file has "
     "fewer data lines than its secL, and strict drops them)"},
};

// Runs the program once per row of kCases and compares exit status, both output streams and the
// directory listing, so a new row needs no code of its own.
TEST(BadInput, EndsWithOneLineNamingFileAndLineAndWritesNothing) {
  for (const auto& c : kCases) {
    // The rows share the checks below, so the trace is what tells in a failure which row it was.
    SCOPED_TRACE(c.what);
    scratch dir;
    dir.write("input.txt", join(c));
    // Rows with an empty files map leave lc.dat absent, which is what the missing light-curve file
    // case needs.
    for (const auto& [name, text] : c.files) dir.write(name, text);
    // Taken after the inputs are written and before the run, so a difference at the end is the
    // run's doing.
    const auto before = dir.files();
    const auto r = dir.run("input.txt");
    EXPECT_EQ(r.status, 2);
    // Compares the whole stream: a second line or a missing newline fails as well as a wrong text.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
    // Catches a chain.dat created before the error was found: the sampler line of kPsd and kLag
    // names it.
    EXPECT_EQ(dir.files(), before);
  }
}

// A named pipe is never opened, so the run cannot wait for a writer, with
// or without one holding the pipe open.
TEST(BadInput, NamedPipesAreRejectedWithoutBlocking) {
  struct pipe_case {
    const char* what;
    std::string pipe;    // the file that is a named pipe
    std::string writer;  // shell text that holds it open for writing, or ""
    std::string message;
  };
  const std::string lc_message =
      "tdspec: lc.dat: cannot open the light-curve file: not a regular file (a named pipe)\n";
  const std::string in_message =
      "tdspec: input.txt: cannot open the input file: not a regular file (a named pipe)\n";
  // The shell opens the pipe with <> for reading and writing, which on Linux returns at once; a
  // plain > would itself wait for a reader. The sleep then keeps the pipe open while the program
  // runs. In the rows without a writer, a program that opened the pipe for reading in the usual
  // blocking way would hang.
  const pipe_case cases[] = {
      {"light-curve file, no writer", "lc.dat", "", lc_message},
      {"light-curve file with a writer", "lc.dat", "sleep 30 <>lc.dat", lc_message},
      {"input file, no writer", "input.txt", "", in_message},
      {"input file with a writer", "input.txt", "sleep 30 <>input.txt", in_message},
      {"chain file, no reader", "chain.dat", "",
       "tdspec: input.txt:9: expected a chain file that is a regular file or a device, found "
       "'chain.dat', which is a named pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    // The chain-file row starts from kLag, whose fit_type 2 samples and so needs the chain file.
    // When input.txt is the pipe, no input is written at all, because the program must stop before
    // reading it.
    if (c.pipe == "chain.dat")
      dir.write("input.txt", join(kLag, {{9, "10 5 4 chain.dat"}}));
    else if (c.pipe != "input.txt")
      dir.write("input.txt", join(kPsd));
    // An existing lc.dat would make the mkfifo below fail, so it is written only when the pipe has
    // another name.
    if (c.pipe != "lc.dat") dir.write("lc.dat", kLc);
    // Fatal on failure: without the pipe the run would not meet one at all, and the checks below
    // would mean nothing.
    ASSERT_EQ(mkfifo(dir.path(c.pipe).c_str(), 0600), 0);
    const auto r = dir.run("input.txt", c.writer);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// The sampler empties its chain file; when that file is one the run reads,
// under whatever name, the run stops before any fit and leaves it as it was.
TEST(BadInput, ChainFileThatIsAnInputFileIsRefused) {
  struct chain_case {
    const char* what;
    std::string chain;  // the chain-file name on the sampler line
    std::string link;   // "ln" options and names that make it, or ""
    std::string message;
  };
  // Begins with the quote that closes the chain-file name in the expected message.
  const std::string is_input = "', which is the input file input.txt";
  const std::string is_lc = "', which is the light-curve file lc.dat";
  // The names differ while the file is the same, so a plain comparison of names would miss the
  // links and the longer paths. A hard link does not even have a target to resolve; it only shares
  // the inode. The path through ../work relies on the working folder being called work.
  const chain_case cases[] = {
      {"the input file", "input.txt", "", is_input},
      {"the input file as ./", "./input.txt", "", is_input},
      {"the input file through its folder", "../work/input.txt", "", is_input},
      {"a symbolic link to the input file", "link.txt", "-s input.txt link.txt", is_input},
      {"the light-curve file", "lc.dat", "", is_lc},
      {"a hard link to the light-curve file", "hard.dat", "lc.dat hard.dat", is_lc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    // Built on kLag because fit_type 2 samples, which is what puts the chain file to use.
    dir.write("input.txt", join(kLag, {{9, "10 5 4 " + c.chain}}));
    dir.write("lc.dat", kLc);
    // Made after both files are written, because a hard link needs its target to exist.
    if (!c.link.empty()) {
      // std::system gives 0 when the shell command succeeded. The cd makes the names in link
      // relative to the working folder, and the quotes keep a path with blanks in one piece.
      ASSERT_EQ(std::system(("cd '" + dir.work() + "' && ln " + c.link).c_str()), 0);
    }
    const std::string input = dir.text("input.txt");
    const auto r = dir.run("input.txt");
    EXPECT_EQ(r.status, 2);
    // The name appears as typed on the sampler line, followed by the file it turned out to be:
    // found './input.txt', which is the input file input.txt.
    EXPECT_EQ(r.err,
              "tdspec: input.txt:9: expected a chain file that is none of the run's "
              "input files, found '" +
                  c.chain + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // The exit status alone would not show that a file had been emptied before the refusal, so
    // both inputs are compared in full.
    EXPECT_EQ(dir.text("input.txt"), input);
    EXPECT_EQ(dir.text("lc.dat"), kLc);
  }
}

// Models or samplers larger than any machine's memory: the run stops before
// any model is built and names both figures (the machine's varies).
TEST(BadInput, RunsThatCannotFitInMemoryStopBeforeAnyModelIsBuilt) {
  // 256 data lines of two varying pairs.
  std::string lc256 = "lc 1 2\n";
  // The values run through 0 to 6 and 0 to 4, so neither pair is constant and the run gets past
  // the light-curve checks.
  for (int i = 0; i < 256; ++i)
    lc256 += std::to_string(i) + " " + std::to_string(i % 7) + " 0.1 " + std::to_string(i % 5) +
             " 0.1\n";
  // nfq 10000: edges 1 to 10001 times 1e-5, start values 0.
  std::string edges = "10000", zeros;
  // 10000 bins need 10001 edges, here 1e-5 to 10001e-5 = 0.10001, strictly ascending. 10000 is
  // also the largest nfq accepted, so the bin limit does not stop the run first.
  for (int k = 1; k <= 10001; ++k) edges += " " + std::to_string(k) + "e-5";
  for (int k = 0; k < 40000; ++k) zeros += " 0";
  // The machine's memory sits in the middle of the message, so the text before and after it is
  // kept apart.
  struct memory_case {
    const char* what;
    std::map<int, std::string> change;
    std::string head, tail;  // the message without the machine's figure
  };
  // The rows stay within the other limits, so that the memory estimate is what refuses them. With
  // nrun 1, 2000000000 walkers give 2000000000 samples, below the limit of 2147483647, and nburn +
  // nrun is 6. The first row sets fit_type 0, while the second keeps fit_type 2 and the two bins
  // of kLag.
  const memory_case cases[] = {
      {"nfq 10000 on 256 samples in lag mode",
       {{3, edges}, {5, zeros}, {7, "0"}},
       "tdspec: input.txt:3: expected models that fit in this machine's ",
       " (nfq = 10000 bins, 1 segment of 256 data lines, the joint fitter, the largest stage of "
       "lag mode)\n"},
      {"two billion walkers",
       {{9, "1 5 2000000000 chain.dat"}},
       "tdspec: input.txt:9: expected a sampler that fits in this machine's ",
       " beside the models, found an estimate of 27.8 EiB for nwk = 2000000000 walkers\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    dir.write("input.txt", join(kLag, c.change));
    dir.write("lc.dat", lc256);
    const auto before = dir.files();
    const auto r = dir.run("input.txt");
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 looks for head at the start only, so a result of 0 means the message
    // begins with it; the streamed text shows the message when it does not.
    EXPECT_EQ(r.err.rfind(c.head, 0), 0u) << r.err;
    EXPECT_GE(r.err.size(), c.tail.size());
    // The subtraction is capped at the message's length: with 10 characters of output and a tail
    // of 80, substr starts at 0 instead of at a position wrapped round to a huge number, for which
    // it throws. The size check above does not stop the test.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.tail.size())), c.tail);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.files(), before);
  }
}

// A write that fails ends the run with one error line and status 1; what
// was written before stays (the chain file's case runs end to end).
TEST(RunFailure, StandardOutputOnAFullDiskEndsTheRun) {
  scratch dir;
  dir.write("input.txt", join(kPsd));
  dir.write("lc.dat", kLc);
  // Writes to the Linux device /dev/full fail with ENOSPC, whose system text ends the expected
  // message. The empty second argument means no pipe writer.
  const auto r = dir.run("input.txt", "", "/dev/full");
  // Status 1 marks a failure while running, against 2 for rejected input.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tdspec: error: cannot write standard output: No space left on device\n");
}

TEST(BadInput, MissingInputFileIsNamedAndASecondArgumentIsRefused) {
  scratch dir;
  auto r = dir.run("missing.in");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tdspec: missing.in: cannot open the input file\n");
  EXPECT_EQ(r.out, "");
  // Both files are valid and present now, so the second argument alone can cause the error that
  // follows.
  dir.write("input.txt", join(kPsd));
  dir.write("lc.dat", kLc);
  r = dir.run("input.txt more");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tdspec: expected one argument, the input file, found 2 arguments\n");
  EXPECT_EQ(r.out, "");
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory that runs out in a plain allocation gives the same one line as in
// the numerical library's (ASan reserves more address space than the limit).
TEST(RunFailure, MemoryThatRunsOutEndsTheRunWithOneLine) {
  scratch dir;
  std::string lc = "lc 1 1\n";
  for (int i = 0; i < 2048; ++i) lc += std::to_string(i) + " " + std::to_string(i % 7) + " 0.1\n";
  dir.write("lc.dat", lc);
  // 8 bins take 9 edges and 8 start values. Mode 1 from kPsd still fits, as the file has one
  // column pair.
  dir.write("input.txt", join(kPsd, {{3, "8 0.001 0.002 0.004 0.008 0.016 0.032 0.064 0.128 0.25"},
                                     {5, "0 0 0 0 0 0 0 0"}}));
  // 500 MB of address space: the 2048 x 2048 kernels of 8 bins need more.
  const std::string cmd = "cd '" + dir.work() +
                          "' && ulimit -v 500000 && '" TDSPEC_EXE
                          "' input.txt >/dev/null 2>err.txt";
  // Started through std::system because the limit has to be set in the shell that runs the
  // program: ulimit -v counts in KiB and binds that shell and its children, not this test. A
  // matrix of 2048 x 2048 doubles takes 32 MiB, so sixteen of them already pass 500000 KiB.
  const int raw = std::system(cmd.c_str());
  // WEXITSTATUS has a meaning only when the shell ended by exiting, hence the fatal check.
  ASSERT_TRUE(WIFEXITED(raw));
  // The shell reports a program killed by a signal as 128 plus the signal's number, so an abort on
  // an uncaught exception would give 134 here.
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  // Also tells the program's own failure from a failed cd or ulimit, which would leave no such
  // line in err.txt.
  EXPECT_EQ(dir.text("err.txt"),
            "tdspec: error: memory ran out: the run needs more memory than the machine could "
            "give it\n");
}
#endif

// Chain lines must not land on the traces and tables: standard output and
// the chain file are compared by device and inode, whatever their names.
TEST(BadInput, ChainFileThatIsStandardOutputIsRefused) {
  const std::string message =
      "tdspec: input.txt:9: expected a chain file other than the file that standard output goes "
      "to, found '";
  struct stdout_case {
    const char* what;
    std::string chain;  // the chain-file name on the sampler line
    std::string out;    // the file that standard output goes to
  };
  // The first row has equal names; in the second, /dev/stdout leads to out.txt, which a comparison
  // of names would not find.
  const stdout_case cases[] = {
      {"standard output redirected onto the chain file", "chain.dat", "chain.dat"},
      {"the chain file /dev/stdout", "/dev/stdout", "out.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    dir.write("input.txt", join(kLag, {{9, "10 5 4 " + c.chain}}));
    dir.write("lc.dat", kLc);
    // Starts empty, so that anything the run printed before refusing would show in the last check.
    dir.write(c.out, "");
    // Standard output goes to the file here, so the last check reads that file rather than r.out.
    const auto r = dir.run("input.txt", "", dir.path(c.out));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message + c.chain + "'\n");
    EXPECT_EQ(dir.text(c.out), "");
  }
}

// A second run on a chain file that a run is writing is refused, and the
// first run's chain stays as it is; the test holds the same advisory lock
// that a running sampler holds.
TEST(BadInput, ChainFileThatAnotherRunHoldsIsRefused) {
  scratch dir;
  dir.write("input.txt", join(kLag));
  dir.write("lc.dat", kLc);
  // One line of content, so that emptying the file or adding to it would show at the end.
  dir.write("chain.dat", "1  2  3  4  -5\n");
  const int fd = ::open(dir.path("chain.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, so the program, which opens the file for
  // itself, meets this lock just as it would meet another run's. LOCK_NB makes the test fail at
  // once instead of waiting if the lock is taken.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // fd stays open until the run has ended, because closing it releases the lock.
  const auto r = dir.run("input.txt");
  ::close(fd);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tdspec: input.txt:9: expected a chain file that no other run is writing, found "
            "'chain.dat', which another run of tdspec holds\n");
  EXPECT_EQ(r.out, "");
  // Equal byte for byte, so the refusal came before the file was emptied.
  EXPECT_EQ(dir.text("chain.dat"), "1  2  3  4  -5\n");
}

}  // namespace
