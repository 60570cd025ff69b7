// The program proper, loaded by the launcher (src/main.cc) when no running instance takes the start.
#include "app/run.h"

extern "C" __attribute__((visibility("default"))) int vesk_app_main(int argc, char** argv) {
  return vesk::app::run(argc, argv);
}
