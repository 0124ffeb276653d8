// zoreradi-redact: the command-line tool. Everything happens in cli::run.

#include <string>
#include <vector>

#include "desktop/src/bin/cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return cli::run(arguments);
}
