/*
 * Passes the command line on and exits with the returned status.
 */
#include "zvrun/entry.h"

int main(int argc, char** argv) { return zv::zvrun_main(argc, argv); }
