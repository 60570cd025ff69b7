#include "lib/run.h"

int main(int argc, char** argv) { return vesk::lib::run(argc, argv); }
