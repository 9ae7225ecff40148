#ifndef TDSPEC_TESTS_DRIVER_SCRATCH_H
#define TDSPEC_TESTS_DRIVER_SCRATCH_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A fresh folder for one test under the system's temporary folder, removed
// when the test ends. Fixture files go into work(); a run of the program uses
// work() as its working directory and keeps its captured output beside it.
class scratch {
 public:
  scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = std::filesystem::temp_directory_path() /
            ("tdspec_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "work");
  }
  ~scratch() { std::filesystem::remove_all(root_); }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  std::string work() const { return (root_ / "work").string(); }
  std::string path(const std::string& name) const { return (root_ / "work" / name).string(); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  // The contents of a file in work().
  std::string text(const std::string& name) const { return slurp(path(name)); }

  // Names of the files in work(), sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "work"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

#ifdef TDSPEC_EXE
  struct result {
    int status = -1;
    std::string out, err;
  };

  // Runs the built program in work() with args (shell words) and captures
  // its standard output, standard error and exit status. before is shell
  // text run in work() first (it may start a background job, whose process
  // id is $! and which is ended after the run); out is where standard output
  // goes (empty: captured). A run that does not end within a minute is
  // stopped and reports status 124.
  result run(const std::string& args, const std::string& before = "",
             const std::string& out = "") const {
    const std::string out_file = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    const std::string job = before.empty() ? "" : before + " & job=$!; ";
    const std::string stop = before.empty() ? "" : " kill $job 2>/dev/null;";
    const std::string cmd = "cd '" + work() + "' && { " + job + "timeout 60 '" TDSPEC_EXE "' " +
                            args + " >'" + (out.empty() ? out_file : out) + "' 2>'" + err +
                            "' </dev/null; status=$?;" + stop + " exit $status; }";
    const int raw = std::system(cmd.c_str());
    result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out_file);
    r.err = slurp(err);
    return r;
  }
#endif

 private:
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path root_;
};

#endif
