#ifndef TDSPEC_FITTING_WARNING_H
#define TDSPEC_FITTING_WARNING_H

#include <string>

// Writes "tdspec: warning: <what>" and a newline to standard error. Standard
// output keeps its fixed format; everything the fits add goes here.
void warn(const std::string& what);

#endif
