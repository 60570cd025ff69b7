// The real program with a probe that ends it at the first paint of its page.
#include "app/run.h"
#include "paint_probe.h"
#include "shell/gtk_app.h"

int main(int argc, char** argv) {
  vesk::app::RunOptions opts;
  opts.before_loop = [](vesk::shell::GtkApp& app) { app.view_created_hook = attach_paint_probe; };
  return vesk::app::run(argc, argv, opts);
}
