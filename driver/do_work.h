#ifndef TDSPEC_DRIVER_DO_WORK_H
#define TDSPEC_DRIVER_DO_WORK_H

#include <istream>
#include <string>

#include "driver/settings.h"

// Writes the input-file template: asterisk frames on standard error, the nine
// example lines on standard output.
void usage();

// Reads and checks the input file at path; throws input_error when it is bad.
settings read_input(const std::string& path);
// The same for an input file given as a stream; name stands for the file in
// messages.
settings read_input(std::istream& in, const std::string& name);

// The whole run for the input file at path: the settings, every light-curve
// file, then the PSD run or the lag-mode run. Throws input_error on bad input
// before any fit starts.
void do_work(char* path);

#endif
