// zoreradi-redact: the command-line tool. Everything happens in cli::run.

#include <csignal>
#include <string>
#include <vector>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/crash_guard.h"
#include "ner/src/ort.h"

int main(int argc, char** argv) {
  crash_guard::forbid_core_dumps();  // no core file holds the documents' values or the vault key
  ort::keep_telemetry_off();  // before any thread reads the environment
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, which the run reports and
  // undoes like a full disk, instead of killing the process between its temporaries and renames.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return cli::run(arguments);
}
