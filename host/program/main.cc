/*
 * Hands the command line to RunAnalyser and returns its status.
 */
#include "host/program/analyser.h"

int main(int argc, char** argv) { return host::RunAnalyser(argc, argv); }
