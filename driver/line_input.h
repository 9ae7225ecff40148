#ifndef TDSPEC_DRIVER_LINE_INPUT_H
#define TDSPEC_DRIVER_LINE_INPUT_H

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "driver/input_error.h"

// Line-oriented reading shared by the input file and the light-curve files:
// one whole line at a time, its values taken by formatted extraction from one
// string stream whose state is cleared for every line, text after the needed
// values ignored. Every failure throws input_error naming the file and the
// physical line (counted from 1, empty lines included) with what was expected
// and what was found.
class line_input {
 public:
  // Opens path for reading; what names the file's role in the message
  // ("the input file", "the light-curve file") when it cannot be opened.
  // Only a regular file is opened: a named pipe would block until a writer
  // comes and could not be read twice, and a device such as /dev/zero has
  // no end.
  line_input(const std::string& path, const std::string& what) : file_(path), in_(&owned_) {
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
      throw input_error(path, 0,
                        "cannot open " + what + ": not a regular file (" + kind(type) + ")");
    if (type == std::filesystem::file_type::regular) owned_.open(path, std::ios::binary);
    if (!owned_.is_open()) throw input_error(path, 0, "cannot open " + what);
  }

  // Reads from in, which must outlive this object and allow a rewind; name
  // stands for the file in messages.
  line_input(std::istream& in, const std::string& name) : file_(name), in_(&in) {}

  // Reads the next physical line into the string stream, without its
  // newline and without a carriage return before it. Returns false at the
  // end of the file. A line longer than kMaxLine is bad input, so that a
  // file without newlines ends the run before it fills the memory.
  bool read_line() {
    using traits = std::char_traits<char>;
    std::streambuf* buf = in_->rdbuf();
    int c = buf->sbumpc();
    if (c == traits::eof()) return false;
    ++line_;
    text_.clear();
    for (; c != traits::eof() && c != '\n'; c = buf->sbumpc()) {
      // One more than the bound leaves room for a carriage return.
      if (text_.size() > kMaxLine) too_long();
      text_.push_back(traits::to_char_type(c));
    }
    if (!text_.empty() && text_.back() == '\r') text_.pop_back();
    if (text_.size() > kMaxLine) too_long();
    // Editors on Windows start a UTF-8 file with a byte-order mark; it is no
    // part of the first value.
    if (line_ == 1 && text_.compare(0, kBom.size(), kBom) == 0) text_.erase(0, kBom.size());
    ss_.str(text_);
    ss_.clear();
    return true;
  }

  // Reads the next line; at the end of the file throws "expected <what>,
  // found the end of the file" for the line that is missing.
  void next(const std::string& what) {
    if (!read_line()) {
      ++line_;
      fail(what, "the end of the file");
    }
  }

  // Extracts one number of type T (int, long long, double). The number must
  // end at a blank or at the end of the line: "1.5" is no int and "1e3" no
  // segment length, rather than the 1 that the extraction alone would give.
  template <class T>
  bool try_get(T& value) {
    found_.clear();
    ss_ >> std::ws;
    if (at_end()) return false;
    const auto pos = static_cast<std::size_t>(ss_.tellg());
    ss_ >> value;
    if (!ss_.fail() && ends_here()) return true;
    found_ = word_at(pos);
    ss_.setstate(std::ios::failbit);
    return false;
  }

  template <class T>
  T get(const std::string& what) {
    T value{};
    if (!try_get(value)) fail(what, found());
    return value;
  }

  // Extracts one word: everything up to the next blank.
  std::string word(const std::string& what) {
    std::string w;
    found_.clear();
    if (!(ss_ >> w)) fail(what, found());
    return w;
  }

  // What the last failed extraction met: the word in quotes, or "nothing"
  // when the line had no more values.
  std::string found() const { return found_.empty() ? "nothing" : "'" + found_ + "'"; }

  [[noreturn]] void fail(const std::string& expected, const std::string& found) const {
    throw input_error(file_, line_, "expected " + expected + ", found " + found);
  }

  // Rewinds to the start of the file for a second pass.
  void rewind() {
    in_->clear();
    in_->seekg(0);
    line_ = 0;
  }

  const std::string& text() const { return text_; }
  long line() const { return line_; }
  const std::string& file() const { return file_; }

 private:
  static inline const std::string kBom = "\xef\xbb\xbf";
  // Longest word quoted in a message; garbage can be long.
  static constexpr std::size_t kMaxQuoted = 40;
  // Longest line: a data line of a thousand column pairs takes a few tens of
  // kilobytes, so 1 MiB is generous for any line and still small in memory.
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

  [[noreturn]] void too_long() const {
    fail("a line of at most 1 MiB (" + std::to_string(kMaxLine) + " characters)",
         "a line that is too long");
  }

  static std::string kind(std::filesystem::file_type type) {
    switch (type) {
      case std::filesystem::file_type::directory:
        return "a folder";
      case std::filesystem::file_type::fifo:
        return "a named pipe";
      case std::filesystem::file_type::character:
        return "a character device";
      case std::filesystem::file_type::block:
        return "a block device";
      case std::filesystem::file_type::socket:
        return "a socket";
      default:
        return "a file of unknown type";
    }
  }

  bool at_end() { return ss_.fail() || ss_.peek() == std::char_traits<char>::eof(); }
  bool ends_here() {
    const int c = ss_.peek();
    return c == std::char_traits<char>::eof() || std::isspace(c);
  }
  std::string word_at(std::size_t pos) const {
    std::size_t end = pos;
    while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
    std::string w = text_.substr(pos, end - pos);
    if (w.size() > kMaxQuoted) w = w.substr(0, kMaxQuoted) + "...";
    return w;
  }

  std::string file_;
  std::ifstream owned_;  // the file opened by path, unused for a given stream
  std::istream* in_;
  std::istringstream ss_;
  std::string text_;
  std::string found_;  // the word at which the last extraction failed
  long line_ = 0;
};

#endif
