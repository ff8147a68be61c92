/*
 * The process entry hands everything to program_entry and returns its status.
 */
#include "main/startup.h"

int main() { return vantori::program_entry(); }
