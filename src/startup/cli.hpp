#pragma once

#include <string>
#include <vector>

namespace quenara::startup {

struct CommandLine {
  std::string config_path = "config.yaml";
};

struct ParseOutcome {
  enum class Kind { kRun, kHelp, kError } kind = Kind::kRun;
  CommandLine line;
  std::string message;  // for kError: "flag provided but not defined: -x"
};

// Reads the one option -config (also --config, -config=path, --config=path);
// -h, -help and their two-dash forms ask for help. Parsing stops at the first
// argument that is not an option, or after "--"; the rest is ignored.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and the option list.
std::string Usage(const std::string& program);

}  // namespace quenara::startup
