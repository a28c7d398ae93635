// kssim: the simulated PC with the ksparide driver, from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"
#include "exit_status.h"
#include "interrupts.h"
#include "sim/machine/machine.h"

int main(int argc, char** argv) {
  // Named, so that usage lines say "kssim" and not the path of the binary.
  CLI::App app{"kssim - a simulated PC running the ksparide parallel-port ATAPI driver", "kssim"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", kssim::version_text());
  kssim::add_port_command(app);
  kssim::add_boot_commands(app);
  kssim::add_disc_commands(app);
  kssim::add_disk_commands(app);
  kssim::add_cd_audio_commands(app);
  kssim::add_package_command(app);
  kssim::add_win_command(app);
  kssim::add_help_machine(app);
  std::function<void()> demo;
  kssim::add_demo_command(app, demo);
  kssim::catch_interrupts();
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) demo();
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    kssim::print_error(std::string(e.what()) + " (kssim --help lists the commands and options)");
    return kssim::exit_status::usage;
  } catch (const kssim::CommandError& e) {
    if (*e.what() != '\0') kssim::print_error(e.what());
    return e.status();
  } catch (const sim::InputError& e) {
    kssim::print_error(e.what());
    return kssim::exit_status::usage;
  } catch (const std::exception& e) {
    kssim::print_error(e.what());
    return kssim::exit_status::failed;
  }
  return kssim::exit_status::ok;
}
