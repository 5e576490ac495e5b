/*
 * Builds a shell command from separately quoted words, runs it through popen and collects its
 * whole output before reading the exit status.
 */
#include "external_tools.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace sonvale_test {

namespace {

std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    // A single quote can't be escaped inside single quotes, so it closes, escapes and reopens
    // them: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace

CommandResult runTool(const std::string& program, const std::initializer_list<std::string>& args) {
  std::string command = shellQuote(program);
  for (const auto& arg : args) command += " " + shellQuote(arg);
  command += " 2>&1";
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
  const int status = pclose(pipe);
  // A tool ended by a signal has no exit status and reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool toolAvailable(const std::string& program) {
  return runTool("sh", {"-c", "command -v " + shellQuote(program)}).exitCode == 0;
}

}  // namespace sonvale_test
