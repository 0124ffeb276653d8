// Nothing the tool runs reaches the network: each command, the OCR and entity-model paths included,
// runs under strace, which records every socket the process and its threads (the model runtime's
// among them) open, connect or send on. No internet socket may appear, and no name lookup: neither
// a query to a name server nor a question to the name-service cache daemon or systemd-resolved.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/tests/support/network_log.h"
#include "ner/tests/support/python.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Env;
using cli_test::Ran;

constexpr const char* STRACE = "/usr/bin/strace";

class Traced {
 public:
  Traced() {
    fs::create_directories(home());
    fs::create_directories(docs());
    key_ = cli_test::random_vault_key();
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path docs() const { return dir_.path() / "docs"; }
  fs::path data() const { return dir_.path() / "data"; }

  // Runs the tool with `args` under strace; the run and, in `sockets`, the network lines of its log.
  Ran run(std::vector<std::string> args, const Env& extra, std::string& sockets) const {
    const fs::path log = dir_.path() / "strace.log";
    args.insert(args.begin(), {"-f", "-qq", "-o", log.string(), "-e", "trace=socket,connect,sendto",
                               ZR_REDACT_EXE, "--data-dir", data().string()});
    Env env = {{"HOME", home().string()},
               {"ZORERADI_VAULT_KEY_HEX", key_},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    env.insert(extra.begin(), extra.end());
    // The leak checker stops the process's threads with ptrace, which strace already holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    const Ran r = cli_test::run_exe(STRACE, args, env, dir_.path());
    sockets = network_log::network_lines(vault_test::slurp(log));
    return r;
  }

 private:
  vault_test::Scratch dir_;
  std::string key_;
};

// Every command, on a scanned PDF (OCR) and on a text file with the entity model, then refill, batch
// and verify of what they wrote: each exits 0 and opens no internet socket. The scan has three pages
// so that the model runtime runs for several seconds, long enough for any uploader of its own.
TEST(CliOffline, NoCommandReachesTheNetwork) {
  ASSERT_TRUE(fs::exists(STRACE)) << "scripts/setup installs strace";
  Traced tool;
  const fs::path docs = tool.docs();
  const fs::path page = docs / "page.pdf", scan = docs / "scan.pdf", text = docs / "letter.txt";
  const fs::path model = docs.parent_path() / "gliner";
  ASSERT_EQ(test_support::run_python(fs::path(ZR_SOURCE_ROOT) / "ocr/tests/support/ocr_models.py",
                                     {"scan", page.string(), "1240", "1754", "text:100,100,40,Service agreement",
                                      "text:100,200,40,Client: Anna Berg", "text:100,900,40,Signed in Shanghai"}),
            "");
  ASSERT_EQ(cli_test::run_exe("/usr/bin/qpdf",
                              {"--empty", "--pages", page.string(), page.string(), page.string(), "--",
                               scan.string()},
                              {}, docs)
                .code,
            0);
  fs::remove(page);
  ASSERT_EQ(test_support::run_python(fs::path(ZR_SOURCE_ROOT) / "ner/tests/support/tiny_gliner.py",
                                     {model.string()}),
            "");
  vault_test::spit(text, "Anna Nowak went home and Jan Kowalski went home.\n");
  const Env ner = {{"ZORERADI_NER_MODEL_DIR", model.string()}};

  std::string sockets;
  Ran made = tool.run({"matter", "new", "Offline", "--style", "label"}, {}, sockets);
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(sockets, "");
  const std::string m = made.out.substr(0, 16);
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", m}, {}, sockets).code, 0);

  const Ran status = tool.run({"status", "--json"}, ner, sockets);
  ASSERT_EQ(status.code, 0) << status.err;
  const auto json = cli::Json::parse(status.out);
  ASSERT_NE(json["ocr"]["source"], "None") << status.out;
  ASSERT_NE(json["ner"]["source"], "None") << status.out;
  EXPECT_EQ(sockets, "");

  const fs::path out_dir = docs / "Redacted";
  const std::string report = (out_dir / "Reports" / "letter.redacted.txt.report.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
  };
  const std::vector<Case> cases = {
      {"detect, OCR", {"detect", scan.string(), "--matter", m}, {}},
      {"apply, OCR", {"apply", scan.string(), "--matter", m}, {}},
      {"detect, entity model", {"detect", text.string(), "--matter", m}, ner},
      {"apply, entity model", {"apply", text.string(), "--matter", m, "--ticks", "all"}, ner},
      {"refill", {"refill", (out_dir / "letter.redacted.txt").string(), "--matter", m}, {}},
      {"verify", {"verify", report}, {}},
      {"batch, OCR and entity model", {"batch", scan.string(), text.string(), "--matter", m, "--restart"}, ner},
      {"matters", {"matters"}, {}},
      {"allow", {"allow", "add", "Shanghai", "--global"}, {}},
      {"deny", {"deny", "--matter", m}, {}},
      {"profiles", {"profiles"}, {}},
      {"rules", {"rules"}, {}},
      {"usage", {"usage", "status"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = tool.run(c.args, c.env, sockets);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(sockets, "");
  }
  // The commands did their work: the model found the names and OCR read the scan.
  const std::string redacted = vault_test::slurp(out_dir / "letter.redacted.txt");
  EXPECT_EQ(redacted.find("Nowak"), std::string::npos) << redacted;
  EXPECT_EQ(redacted.find("Kowalski"), std::string::npos) << redacted;
  EXPECT_TRUE(fs::is_regular_file(out_dir / "scan.redacted.pdf"));
}

}  // namespace
