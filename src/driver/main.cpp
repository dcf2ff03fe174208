/*
 * Passes the command line to run_program and returns its exit status.
 */
#include "driver/program.h"

int main(int argc, char** argv) { return trifex::run_program(argc, argv); }
