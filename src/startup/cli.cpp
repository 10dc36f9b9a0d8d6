/*
 * Sorts the program's arguments into run, help or error in one left-to-right pass that ends at the
 * first help request or mistake, and builds the usage text.
 */
#include "startup/cli.hpp"

namespace quenara::startup {

// The list must start after the program name, because element 0 is already read as a possible
// option.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.kind = ParseOutcome::Kind::kError;
      out.message = "bad flag syntax: " + arg;
      return out;
    }
    std::string value;
    // Kept apart from the value so that "-config=" counts as an empty path, not as a missing
    // argument.
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.kind = ParseOutcome::Kind::kHelp;
      return out;
    }
    if (name != "config") {
      out.kind = ParseOutcome::Kind::kError;
      out.message = "flag provided but not defined: -" + name;
      return out;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        out.kind = ParseOutcome::Kind::kError;
        out.message = "flag needs an argument: -" + name;
        return out;
      }
      // The next argument is taken whatever it looks like: "-config -h" sets the path to "-h".
      value = args[++i];
    }
    // A repeated option replaces the earlier path.
    out.line.config_path = value;
  }
  return out;
}

std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -config string\n    \tpath to config file (default \"config.yaml\")\n";
}

}  // namespace quenara::startup
