// The real program with a probe that ends it at the first paint of its page.
#include "lib/run.h"
#include "paint_probe.h"
#include "shell/gtk_app.h"

int main(int argc, char** argv) {
  vesk::lib::RunOptions opts;
  opts.before_loop = [](vesk::shell::GtkApp& app) { app.view_created_hook = attach_paint_probe; };
  return vesk::lib::run(argc, argv, opts);
}
