// mirravel-devhub: plays the hub for development, demos and tests.

#include "ctl.h"
#include "scenario.h"
#include "serve.h"

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

namespace {

void printUsage(std::ostream& out) {
  out << "usage:\n"
         "  mirravel-devhub serve --state DIR [--http-port N] [--unlinked] [--name NAME]"
         " [--disconnected]\n"
         "  mirravel-devhub ctl --state DIR <command> [args...]\n"
         "commands:\n"
      << devhub::scenarioUsage();
}

int usageError(const std::string& message) {
  std::cerr << "mirravel-devhub: " << message << "\n";
  printUsage(std::cerr);
  return 1;
}

// The end check refuses trailing text such as "80x". "70000" parses as an int and then fails the
// upper bound, while a number too large for int is caught by ec. Port 0 is accepted.
bool parsePort(const std::string& text, int& port) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

int serveMain(const std::vector<std::string>& args) {
  devhub::ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // False for the last word, so a trailing "--state" reaches the final else and is reported as
    // incomplete instead of reading past the end.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--state" && hasValue) {
      // The increment consumes the value, so the loop doesn't see it as an option. A value may
      // therefore look like one: "--name --unlinked" sets the name to "--unlinked".
      options.folder = args[++i];
    } else if (arg == "--http-port" && hasValue) {
      // By the time the message is built, i already points at the port text, so the message shows
      // the rejected value.
      if (!parsePort(args[++i], options.httpPort)) return usageError("bad port: " + args[i]);
    } else if (arg == "--name" && hasValue) {
      options.name = args[++i];
    } else if (arg == "--unlinked") {
      options.unlinked = true;
    } else if (arg == "--disconnected") {
      options.disconnected = true;
    } else {
      return usageError("unknown or incomplete option: " + arg);
    }
  }
  // Checked after the loop because the options may come in any order.
  if (options.folder.empty()) return usageError("serve needs --state DIR");
  return devhub::runServe(options);
}

int ctlMain(const std::vector<std::string>& args) {
  // The layout is fixed: "--state", the folder, then the command. Needing three words guarantees
  // that args[1] and args[2] exist below.
  if (args.size() < 3 || args[0] != "--state" || args[1].empty()) {
    return usageError("ctl needs --state DIR and a command");
  }
  // Answered here, so the list is there even while no devhub runs.
  if (args[2] == "help") {
    std::cout << devhub::scenarioUsage();
    return 0;
  }
  return devhub::runCtl(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name, so args[0] is the subcommand and rest holds what follows it.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "serve") return serveMain(rest);
  if (args[0] == "ctl") return ctlMain(rest);
  if (args[0] == "--help" || args[0] == "help") {
    printUsage(std::cout);
    return 0;
  }
  return usageError("unknown command: " + args[0]);
}
