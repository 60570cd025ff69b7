#include "app/run.h"

int main(int argc, char** argv) { return vesk::app::run(argc, argv); }
