#ifndef TDSPEC_MODELS_TEXT_H
#define TDSPEC_MODELS_TEXT_H

#include <iosfwd>
#include <string>

// Pieces of text that the program writes in several places.

// v in the streams' default number format (six significant digits, as in
// 1e-05, 0.01 and 0.5), for warnings and messages.
std::string number_text(double v);

// A frame line of the result tables (fill '*'), the fit summary (fill '-')
// and the input-file template: 39 fill characters and a newline, written as
// a newline right-aligned in a field of 40. The stream's fill character is a
// blank afterwards; nothing is flushed.
void print_frame(std::ostream& out, char fill);

#endif
