// kssim: the simulated PC with the ksparide driver, from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"
#include "machine_options.h"

int main(int argc, char** argv) {
  CLI::App app{"kssim - a simulated PC running the ksparide parallel-port ATAPI driver"};
  app.require_subcommand(0, 1);
  kssim::add_port_command(app);
  kssim::add_boot_commands(app);
  kssim::add_disc_commands(app);
  kssim::add_disk_commands(app);
  std::function<void()> demo;
  kssim::add_demo_command(app, demo);
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) demo();
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const kssim::UsageError& e) {
    std::fprintf(stderr, "kssim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kssim: %s\n", e.what());
    return 1;
  }
  return 0;
}
