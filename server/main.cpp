/*
 * Entry point that passes the command line to run_server and returns its result as the exit code.
 */
#include "server/startup.hpp"

int main(int argc, char** argv) { return marovale::run_server(argc, argv); }
