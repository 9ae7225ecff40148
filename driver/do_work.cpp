#include "driver/do_work.h"

// to be written
void usage() {}
void do_work(char*) {}
