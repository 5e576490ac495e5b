// Runs the independent command-line tools (opus-tools) that check our output.
#pragma once

#include <string>

namespace sonvale_test {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs `program` with the arguments, each passed as one word. The program must be on PATH.
CommandResult runTool(const std::string& program, const std::initializer_list<std::string>& args);

bool toolAvailable(const std::string& program);

}  // namespace sonvale_test
