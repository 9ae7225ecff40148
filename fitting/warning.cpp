/*
 * Flushes each message at once, so a warning is visible even if the program dies later.
 */
#include "fitting/warning.h"

#include <iostream>

void warn(const std::string& what) { std::cerr << "tdspec: warning: " << what << std::endl; }
