// Black-box tests: the built program runs with a scratch HOME, a --data-dir and a random vault key;
// its standard output, standard error and exit code are compared.

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/src/keystore.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Env;
using cli_test::Ran;

std::string usage() { return std::string(cli::usage_text()) + "\n"; }

std::string random_key_hex() {
  keystore::Key key{};
  EXPECT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
  return keystore::encode_key(key);
}

// Whether `line` is 16 lower-case hexadecimal digits (a matter id) followed by `rest`.
bool id_then(const std::string& line, std::string_view rest) {
  if (line.size() != 16 + rest.size() || !std::string_view(line).substr(16).starts_with(rest)) return false;
  return std::all_of(line.begin(), line.begin() + 16,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Replaces every "{NAME}" by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// Every file of a folder tree by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = vault_test::slurp(it->path());
  return files;
}

// A scratch installation: HOME, a data folder passed as --data-dir, and a vault key.
class Tool {
 public:
  Tool() : key_(random_key_hex()) {
    fs::create_directories(home());
    fs::create_directories(io());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path io() const { return dir_.path() / "io"; }
  fs::path vault() const { return data() / "vault"; }

  Env env() const {
    return {{"HOME", home().string()},
            {"ZORERADI_VAULT_KEY_HEX", key_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  }
  // Runs with --data-dir D in front of the arguments.
  Ran run(std::vector<std::string> args) const { return run(std::move(args), env()); }
  Ran run(std::vector<std::string> args, const Env& env) const {
    args.insert(args.begin(), {"--data-dir", data().string()});
    return cli_test::run_program(args, env, io());
  }
  // Runs with standard output sent to `stdout_to`.
  Ran run_into(std::vector<std::string> args, const char* stdout_to) const {
    args.insert(args.begin(), {"--data-dir", data().string()});
    return cli_test::run_program(args, env(), io(), stdout_to);
  }
  Ran run_bare(const std::vector<std::string>& args, const Env& env) const {
    return cli_test::run_program(args, env, io());
  }
  // Creates a matter and answers its id.
  std::string new_matter(const std::string& name, const std::string& style = "label") const {
    const Ran r = run({"matter", "new", name, "--style", style});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, 16);
  }

 private:
  vault_test::Scratch dir_;
  std::string key_;
};

// One run: arguments, exit code, exact standard output, and standard error (exact; with `usage`
// the usage text must follow it).
struct Step {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
  bool usage = false;
};

void run_steps(const Tool& tool, const std::vector<Step>& steps,
               const std::map<std::string, std::string>& ids) {
  for (const Step& step : steps) {
    std::vector<std::string> args;
    for (const auto& a : step.args) args.push_back(fill(a, ids));
    const Ran r = tool.run(args);
    const std::string where = testing::PrintToString(args);
    EXPECT_EQ(r.code, step.code) << where << "\n" << r.err;
    EXPECT_EQ(r.out, fill(step.out, ids)) << where;
    std::string err = r.err;
    if (step.usage) {
      EXPECT_TRUE(err.ends_with(usage())) << where << ": no usage text after the message";
      if (err.ends_with(usage())) err.resize(err.size() - usage().size());
    }
    EXPECT_EQ(err, fill(step.err, ids)) << where;
  }
}

TEST(CliUsage, IsFiftyNineLinesAndHelpTouchesNothing) {
  const std::string_view text = cli::usage_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 59);
  EXPECT_TRUE(text.starts_with("zoreradi-redact <command> [arguments] [options]\n\n  matters "));
  EXPECT_TRUE(
      text.ends_with("\nZORERADI_VAULT_KEY_HEX: the vault key as 64 hex characters, for machines without "
                     "an OS keystore.\n"));

  Tool tool;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"bogus", "-h"}, {"matters", "--help"}}) {
    const Ran r = tool.run_bare(args, {});  // no HOME at all
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage());
    EXPECT_EQ(r.err, "");
  }
  Env env = tool.env();
  env["HOME"] = (tool.home() / "absent").string();
  EXPECT_EQ(tool.run_bare({"matter", "new", "X", "--help"}, env).code, 0);
  EXPECT_FALSE(fs::exists(tool.home() / "absent"));
}

// The usage text is the user's: no internal tracking codes in brackets ("(AB-12)") beside its lines.
TEST(CliUsage, CarriesNoRequirementCodes) {
  const std::string text(cli::usage_text());
  const std::regex code(R"([(\s](N?FR|E|[A-Z]{2,4})-[A-Z]?[0-9]+[)\s:,.])");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(text, found, code)) << found.str();
}

TEST(CliCommandLine, ParseFailuresAndStartUpErrors) {
  Tool tool;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string bad_key = "ZORERADI_VAULT_KEY_HEX must be 64 hex characters\n" + usage();
  const Case CASES[] = {
      {{"--help", "--bogus"}, 1, "", "unknown option --bogus\n" + usage()},
      {{"--", "--json"}, 1, "", "unknown option --\n" + usage()},
      {{"--=x"}, 1, "", "unknown option --\n" + usage()},
      {{"--Json"}, 1, "", "unknown option --Json\n" + usage()},
      {{"matters", "--lang"}, 1, "", "--lang needs a value\n" + usage()},
      {{"--json"},
       1,
       "{\"code\":1,\"error\":\"a command is required\",\"ok\":false}\n",
       "a command is required\n" + usage()},
      {{}, 1, "", "a command is required\n" + usage()},
      {{"a\"b"}, 1, "", "unknown command \"a\\\"b\"\n" + usage()},
      {{"x\ty\u200b\u2028"}, 1, "", "unknown command \"x\\ty\\u{200b}\\u{2028}\"\n" + usage()},
      {{"--json=no", "bogus"},
       1,
       "{\"code\":1,\"error\":\"unknown command \\\"bogus\\\"\",\"ok\":false}\n",
       "unknown command \"bogus\"\n" + usage()},
      // A value option takes the next argument whatever it is: the matter is "--json", no JSON output.
      {{"deny", "--matter", "--json"}, 2, "", "no matter with id or name \"--json\"\n"},
      {{"matter"},
       1,
       "",
       "matter new <name> [--style S] | matter follow <id or name> | matter date-shift <id or name> on|off | "
       "matter "
       "rename <id or name> <new name> | matter delete <id or name> --yes | matter clear-records <id or "
       "name> "
       "--yes\n" +
           usage()},
  };
  for (const Case& c : CASES) {
    const Ran r = tool.run(c.args);
    const std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(r.code, c.code) << where;
    EXPECT_EQ(r.out, c.out) << where;
    EXPECT_EQ(r.err, c.err) << where;
  }

  const std::string good = random_key_hex();
  const struct KeyCase {
    std::string key;
    bool accepted;
  } KEYS[] = {
      {good.substr(1), false},
      {good + "0", false},
      {"g" + good.substr(1), false},
      {" " + good + "\n", true},
      {"\t" + good + "  \n\n", true},
      {"", false},
      {good.substr(0, 31) + " " + good.substr(32), false},
  };
  for (const KeyCase& k : KEYS) {
    Env env = tool.env();
    env["ZORERADI_VAULT_KEY_HEX"] = k.key;
    const Ran r = tool.run({"matters"}, env);
    EXPECT_EQ(r.code, k.accepted ? 0 : 1) << testing::PrintToString(k.key);
    EXPECT_EQ(r.out, k.accepted ? "no matters\n" : "");
    EXPECT_EQ(r.err, k.accepted ? "" : bad_key);
  }
  Env env = tool.env();
  env["ZORERADI_VAULT_KEY_HEX"] = good.substr(2);
  EXPECT_EQ(tool.run({"matters", "--json"}, env).out,
            "{\"code\":1,\"error\":\"ZORERADI_VAULT_KEY_HEX must be 64 hex characters\",\"ok\":false}\n");
}

TEST(CliFolders, XdgHomeAndDataDir) {
  Tool tool;
  Env env = tool.env();
  env.erase("HOME");
  for (const auto& args : std::vector<std::vector<std::string>>{{"matters"}, {"matters", "--json"}, {}}) {
    const Ran r = tool.run_bare(args, env);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no data directory on this system\n");
  }
  // A relative XDG value is no folder; an absolute one is.
  env["XDG_DATA_HOME"] = "relative";
  EXPECT_EQ(tool.run_bare({"matters"}, env).code, 2);
  env["XDG_DATA_HOME"] = (tool.home() / "xdg-data").string();
  EXPECT_EQ(tool.run_bare({"matters"}, env).err, "no config directory on this system\n");
  env["XDG_CONFIG_HOME"] = (tool.home() / "xdg-config").string();
  const Ran r = tool.run_bare({"matter", "new", "X"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path vault = tool.home() / "xdg-data" / std::string(host::APP_ID) / "vault";
  EXPECT_TRUE(fs::exists(vault / (r.out.substr(0, 16) + ".vault")));
  struct stat st {};
  ASSERT_EQ(::stat(vault.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // HOME gives both folders.
  const Ran home = tool.run_bare({"matter", "new", "Y"}, tool.env());
  ASSERT_EQ(home.code, 0) << home.err;
  EXPECT_TRUE(fs::exists(tool.home() / ".local/share" / std::string(host::APP_ID) / "vault" /
                         (home.out.substr(0, 16) + ".vault")));
  // --data-dir: the vault lives under it.
  const Ran given = tool.run({"matter", "new", "Z"});
  ASSERT_EQ(given.code, 0) << given.err;
  EXPECT_TRUE(fs::exists(tool.vault() / (given.out.substr(0, 16) + ".vault")));
}

TEST(CliVault, WithoutKeyTheSecretServiceErrorNamesTheVariable) {
  Tool tool;
  Env env = tool.env();
  env.erase("ZORERADI_VAULT_KEY_HEX");
  const Ran r = tool.run({"matters"}, env);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("ZORERADI_VAULT_KEY_HEX"), std::string::npos) << r.err;
  // A wrong key is refused as such: it neither reads as an empty vault nor stores a matter.
  const std::string id = tool.new_matter("Case");
  env["ZORERADI_VAULT_KEY_HEX"] = random_key_hex();
  const std::string wrong =
      "wrong vault key: this key does not open the vault; use the key the vault was created with";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"matters"}, {"deny", "--matter", id}, {"matter", "new", "Other"}}) {
    const Ran refused = tool.run(args, env);
    EXPECT_EQ(refused.code, 2) << args[0];
    EXPECT_NE(refused.err.find(wrong), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "") << args[0];
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(tool.vault())) files += e.path().extension() == ".vault";
  EXPECT_EQ(files, 1u);
}

// The Secret Service's libraries load only for a run that asks the service for its key; a run given
// the key in the environment starts without them. The loader's own trace says what it loaded.
TEST(CliVault, SecretServiceLibrariesLoadOnlyWithoutAKey) {
  Tool tool;
  Env env = tool.env();
  env["LD_DEBUG"] = "files";
  const auto loaded = [](const Ran& r, std::string_view library) {
    return r.err.find(std::string(library) + ".so") != std::string::npos;
  };
  const Ran keyed = tool.run({"matters"}, env);
  EXPECT_EQ(keyed.code, 0);
  for (const std::string_view library : {"libsecret-1", "libglib-2.0", "libgio-2.0", "libgobject-2.0"})
    EXPECT_FALSE(loaded(keyed, library)) << library;
  env.erase("ZORERADI_VAULT_KEY_HEX");
  const Ran asked = tool.run({"matters"}, env);
  EXPECT_EQ(asked.code, 2);
  EXPECT_TRUE(loaded(asked, "libsecret-1"));
  EXPECT_NE(asked.err.find("no Secret Service is reachable"), std::string::npos);
}

TEST(CliMatters, Commands) {
  Tool tool;
  run_steps(
      tool,
      {
          {{"matters"}, 0, "no matters\n", ""},
          {{"matters", "--json"}, 0, "{\n  \"matters\": [],\n  \"unreadable\": 0\n}\n", ""},
          {{"matter", "new", "  "}, 1, "", "matter new <name>\n", true},
          {{"matter", "new"}, 1, "", "matter new <name>\n", true},
          {{"matter", "new", "X", "--style", "Auto"}, 1, "", "unknown placeholder style \"Auto\"\n", true},
      },
      {});
  const Ran created = tool.run({"matter", "new", "Case A", "--style", "label", "ignored"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_TRUE(id_then(created.out, "  Case A  (label)\n")) << created.out;
  const std::string a = created.out.substr(0, 16);
  const Ran automatic = tool.run({"matter", "new", "X"});
  EXPECT_TRUE(id_then(automatic.out, "  X  (auto)\n")) << automatic.out;
  const std::string x = automatic.out.substr(0, 16);

  run_steps(
      tool,
      {
          {{"matter", "date-shift", "Case A", "on"}, 0, "{A}  date shift on\n", ""},
          {{"matter", "date-shift", "Case A", "ON"}, 1, "", "matter date-shift <id or name> on|off\n", true},
          {{"matter", "date-shift", "{A}", "off", "--json"},
           0,
           "{\n  \"configured\": true,\n  \"enabled\": false,\n  \"id\": \"{A}\"\n}\n",
           ""},
          {{"matter", "date-shift", "{A}", "on"}, 0, "{A}  date shift on\n", ""},
          {{"matter", "date-shift", "Nobody", "on"}, 2, "", "no matter with id or name \"Nobody\"\n"},
          {{"matter", "rename", "X", " Y "}, 0, "{X}  Y  (auto)\n", ""},
          {{"matter", "rename", "{X}", "  "}, 1, "", "matter rename <id or name> <new name>\n", true},
          {{"matter", "follow", "Case A"}, 0, "{A}  Case A  (auto)\n", ""},
          {{"matter", "follow"}, 1, "", "matter follow <id or name>\n", true},
      },
      {{"A", a}, {"X", x}});
  // The listing is newest first, and by id within one second: the two matters may have been made in
  // the same second or in two, so the order is not fixed here, only the lines.
  const Ran listed = tool.run({"matters"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(listed.out.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{x + "  Y  (auto)", a + "  Case A  (auto)  date-shift on"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << listed.out;

  run_steps(
      tool,
      {
          {{"matter", "clear-records", "Case A", "--yes"},
           0,
           "{A}  Case A  restore records of 0 files cleared\n",
           ""},
          {{"matter", "clear-records", "Case A"},
           1,
           "",
           "not cleared: clearing the restore records of matter \"Case A\" ({A}) cannot be undone, and its "
           "files are then restored with full names where they wrote short ones. Add --yes to clear them.\n",
           true},
          {{"matter", "delete", "Case A", "--json"},
           1,
           "{\"code\":1,\"error\":\"not deleted: deleting matter \\\"Case A\\\" ({A}) also deletes the names "
           "behind its substitute names, so files redacted under it can no longer be restored. Add --yes to "
           "delete it.\",\"ok\":false}\n",
           "not deleted: deleting matter \"Case A\" ({A}) also deletes the names behind its substitute "
           "names, "
           "so files redacted under it can no longer be restored. Add --yes to delete it.\n",
           true},
          {{"matter", "delete", "Nobody"}, 2, "", "no matter with id or name \"Nobody\"\n"},
          {{"matter", "delete", "Case A", "--yes"}, 0, "{A}  Case A  deleted\n", ""},
          {{"matter", "delete", "{X}", "--yes", "--json"},
           0,
           "{\n  \"deleted\": true,\n  \"id\": \"{X}\",\n  \"name\": \"Y\"\n}\n",
           ""},
          {{"matters"}, 0, "no matters\n", ""},
      },
      {{"A", a}, {"X", x}});
}

TEST(CliMatters, ListingJsonAndUnreadableFiles) {
  Tool tool;
  const std::string id = tool.new_matter(" Spaced ", "judgment");
  vault_test::spit(tool.vault() / "0123456789abcdef.vault", "not a vault file");
  const Ran text = tool.run({"matters"});
  EXPECT_EQ(text.out, id + "   Spaced   (judgment)\n1 unreadable\n");
  const Ran json = tool.run({"matters", "--json"});
  const auto value = cli::Json::parse(json.out);
  ASSERT_EQ(value["matters"].size(), 1u);
  const auto& entry = value["matters"][0];
  EXPECT_EQ(entry["name"], " Spaced ");
  EXPECT_EQ(entry["dateShift"], false);
  EXPECT_EQ(entry["style"], "judgment");
  EXPECT_TRUE(entry["createdUnix"].is_number_unsigned());
  EXPECT_EQ(value["unreadable"], 1);
  EXPECT_NE(json.out.find("\"createdUnix\": "), std::string::npos);
  EXPECT_LT(json.out.find("\"createdUnix\""), json.out.find("\"dateShift\""));  // sorted keys
}

// Two matters of one name: no command picks one of them.
TEST(CliMatters, SharedNameIsRefusedEverywhere) {
  Tool tool;
  tool.new_matter("Dup");
  tool.new_matter("Dup");
  const std::string other = tool.new_matter("Other");
  const auto before = snapshot(tool.vault());
  const std::string count = "2 matters are named \"Dup\"; use the id (see `matters`)\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"matter", "follow", "Dup"},
           {"matter", "date-shift", "Dup", "on"},
           {"matter", "rename", "Dup", "New"},
           {"matter", "delete", "Dup", "--yes"},
           {"matter", "clear-records", "Dup", "--yes"},
           {"deny", "add", "T", "--matter", "Dup"},
           {"allow", "--matter", "Dup"},
       }) {
    const Ran r = tool.run(args);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, count);
  }
  EXPECT_EQ(snapshot(tool.vault()), before);
  // A matter named like another's id is found by that id only.
  tool.new_matter(other);
  EXPECT_EQ(tool.run({"deny", "--matter", other}).out, other + " Other: -\n");
}

// A matter whose state file does not open is named by the vault's reason, not as missing, and left
// as it is.
TEST(CliMatters, DamagedMatterGivesTheReason) {
  Tool tool;
  const std::string id = tool.new_matter("Case");
  const fs::path state = tool.vault() / (id + ".vault");
  std::string bytes = vault_test::slurp(state);
  bytes[bytes.size() - 20] ^= 1;  // inside the ciphertext
  vault_test::spit(state, bytes);
  const auto before = snapshot(tool.vault());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"matter", "follow", id},
           {"matter", "date-shift", id, "on"},
           {"matter", "rename", id, "New"},
           {"matter", "delete", id, "--yes"},
           {"matter", "clear-records", id, "--yes"},
           {"deny", "add", "T", "--matter", id},
           {"allow", "--matter", id},
       }) {
    const Ran r = tool.run(args);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "decryption failed: wrong key, wrong matter id, or corrupted file\n")
        << testing::PrintToString(args);
  }
  EXPECT_EQ(snapshot(tool.vault()), before);
}

// Usage errors and refusals leave every vault file as it was.
TEST(CliMatters, RefusalsChangeNothing) {
  Tool tool;
  const std::string id = tool.new_matter("Case");
  ASSERT_EQ(tool.run({"deny", "add", "Acme", "--matter", id}).code, 0);
  ASSERT_EQ(tool.run({"allow", "add", "Foo", "--global"}).code, 0);
  const auto before = snapshot(tool.vault());
  ASSERT_FALSE(before.empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"matter", "delete", "Case"},
           {"matter", "clear-records", "Case"},
           {"matter", "date-shift", "Case", "ON"},
           {"matter", "rename", "Case", " "},
           {"matter", "new", "X", "--style", "Auto"},
           {"deny", "add", " ", "--matter", "Case"},
           {"deny", "add", "X", "--type", " auto", "--matter", "Case"},
           {"deny", "type", "Acme", "--matter", "Case"},
           {"deny", "bogus", "--matter", "Case"},
           {"allow", "add", "Bar"},
           {"allow", "remove", "Foo", "--global", "--matter", "Case"},
           {"allow", "drop", "Foo", "--global"},
       }) {
    const Ran r = tool.run(args);
    EXPECT_EQ(r.code, 1) << testing::PrintToString(args);
    EXPECT_EQ(snapshot(tool.vault()), before) << testing::PrintToString(args);
  }
}

TEST(CliTerms, DenyAndAllowLists) {
  Tool tool;
  const std::string a = tool.new_matter("Case A");
  run_steps(
      tool,
      {
          {{"deny", "bogus"}, 1, "", "--matter <id or name> is required\n", true},
          {{"deny", "--matter", "Case A"}, 0, "{A} Case A: -\n", ""},
          {{"deny", "--matter", "Case A", "--json"},
           0,
           "{\n  \"matter\": {\n    \"deny\": [],\n    \"id\": \"{A}\"\n  }\n}\n",
           ""},
          {{"deny", "add", "Acme Ltd", "--type", "org", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)\n",
           ""},
          {{"deny", "add", "Zhang", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)、Zhang (auto)\n",
           ""},
          {{"deny", "type", "Zhang", "Person", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)、Zhang (person)\n",
           ""},
          // Without --type a listed term keeps its kind; with one the kind is replaced.
          {{"deny", "add", "Zhang", "--matter", "{A}"},
           0,
           "{A} Case A: Acme Ltd (organization)、Zhang (person)\n",
           ""},
          {{"deny", "add", "Zhang", "--type", " Project ", "--matter", "{A}"},
           0,
           "{A} Case A: Acme Ltd (organization)、Zhang (CODENAME)\n",
           ""},
          {{"deny", "add", "X", "--type", " auto", "--matter", "Case A"},
           1,
           "",
           "unknown kind \" auto\" (person | org | address | codename | auto)\n",
           true},
          {{"deny", "add", "X", "--type", "", "--matter", "Case A"},
           1,
           "",
           "unknown kind \"\" (person | org | address | codename | auto)\n",
           true},
          // An empty term list is reported before an unknown kind.
          {{"deny", "add", "", "  ", "--type", "bogus", "--matter", "Case A"},
           1,
           "",
           "deny add <term>.. --matter M [--type T]\n",
           true},
          {{"deny", "add", "X", "張偉", "--type", "AUTO", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)、X (auto)、Zhang (CODENAME)、张伟 (auto)\n",
           ""},
          {{"deny", "type", "Zhang", "Auto", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)、X (auto)、Zhang (auto)、张伟 (auto)\n",
           ""},
          {{"deny", "type", "Nobody", "person", "--matter", "Case A"},
           0,
           "{A} Case A: Acme Ltd (organization)、X (auto)、Zhang (auto)、张伟 (auto)\n",
           ""},
          {{"deny", "type", "Zhang", "--matter", "Case A"},
           1,
           "",
           "deny type <term> <person|org|address|codename|auto> --matter M\n",
           true},
          {{"deny", "remove", "X", "Absent", "張偉", "--matter", "Case A", "--json"},
           0,
           "{\n  \"matter\": {\n    \"deny\": [\n      {\n        \"kind\": \"organization\",\n        "
           "\"term\": \"Acme "
           "Ltd\"\n      },\n      {\n        \"kind\": null,\n        \"term\": \"Zhang\"\n      }\n    "
           "],\n    "
           "\"id\": \"{A}\"\n  }\n}\n",
           ""},
          {{"deny", "remove", " ", "--matter", "Case A"}, 1, "", "deny remove <term>.. --matter M\n", true},
          {{"deny", "Add", "--matter", "Case A"},
           1,
           "",
           "deny: unknown action \"Add\" (add | remove | type)\n",
           true},

          {{"allow"}, 0, "all matters: -\n", ""},
          {{"allow", "add", "Foo"},
           1,
           "",
           "allow add: say which list: --global, or --matter M (not both)\n",
           true},
          {{"allow", "add", "Foo", "--global", "--matter", "Case A"},
           1,
           "",
           "allow add: say which list: --global, or --matter M (not both)\n",
           true},
          {{"allow", "remove", " "}, 1, "", "allow remove <term>.. --global | --matter M\n", true},
          {{"allow", "keep", "Foo"}, 1, "", "allow: unknown action \"keep\" (add | remove)\n", true},
          {{"allow", "add", "Foo ", "--global"}, 0, "all matters: Foo\n", ""},
          {{"allow", "--json"}, 0, "{\n  \"global\": [\n    \"Foo \"\n  ]\n}\n", ""},
          {{"allow", "add", "Bar", "Bar", "--matter", "Case A"},
           0,
           "all matters: Foo \n{A} Case A: Bar\n",
           ""},
          {{"allow", "--matter", "{A}", "--json"},
           0,
           "{\n  \"global\": [\n    \"Foo \"\n  ],\n  \"matter\": {\n    \"allow\": [\n      \"Bar\"\n    "
           "],\n    "
           "\"id\": \"{A}\"\n  }\n}\n",
           ""},
          {{"allow", "remove", "Absent", "--global"}, 0, "all matters: Foo\n", ""},
          {{"allow", "remove", "Foo ", "--global"}, 0, "all matters: -\n", ""},
          {{"allow", "remove", "Bar", "--matter", "Case A"}, 0, "all matters: -\n{A} Case A: -\n", ""},
          {{"allow", "--matter", "Nobody"}, 2, "", "no matter with id or name \"Nobody\"\n"},
      },
      {{"A", a}});
}

TEST(CliStartUp, MessageLanguage) {
  Tool tool;
  tool.new_matter("M", "mask");
  const std::string zh = "遮蔽体例的案件不随文件语言变化：遮蔽在任何语言里都写 ■。\n";
  const std::string en =
      "A Mask matter does not follow the file's language: the mask writes ■ in every language.\n";
  const std::string fr =
      "Un dossier en Masque ne suit pas la langue du fichier : le masque écrit ■ dans toutes les langues.\n";
  struct Case {
    std::vector<std::string> args;
    std::string env_lang;  // ZORERADI_LANG, unset when empty
    std::string err;
  };
  const Case CASES[] = {
      {{}, "", en},   {{"--lang", "zh"}, "", zh},   {{"--lang", "zh"}, "fr", zh},
      {{}, "fr", fr}, {{"--lang", "ZH"}, "fr", en}, {{"--lang", "de"}, "", en},
  };
  for (const Case& c : CASES) {
    std::vector<std::string> args = {"matter", "follow", "M"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Env env = tool.env();
    if (!c.env_lang.empty()) env["ZORERADI_LANG"] = c.env_lang;
    const Ran r = tool.run(args, env);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(args) << " " << c.env_lang;
  }
}

// Start-up notes go to standard error and the run goes on; unreadable settings are no failure.
TEST(CliStartUp, NotesAndUnreadableSettings) {
  Tool tool;
  fs::create_directories(tool.data() / "rules" / "overlay");
  vault_test::spit(tool.data() / "rules" / "rules.json", "{}");
  vault_test::spit(tool.data() / "rules" / "overlay" / "overlay.json", "{}");
  vault_test::spit(tool.data() / "settings.json", "{not json");
  const Ran r = tool.run({"matters"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no matters\n");
  const auto lines = r.err;
  EXPECT_TRUE(lines.starts_with("The imported rule pack can no longer be trusted")) << lines;
  EXPECT_NE(lines.find("\nThe imported overlay pack can no longer be trusted"), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  // The stored files stay where they are.
  EXPECT_EQ(vault_test::slurp(tool.data() / "rules" / "rules.json"), "{}");
}

TEST(CliProfiles, TextAndSortedJson) {
  Tool tool;
  const Ran text = tool.run({"profiles"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(
      text.out,
      "upload: hides all but MONEY, PERCENT, LOCATION; ticks the lines' defaults; dates as the matter's "
      "switch "
      "says\n"
      "share: hides all but nothing; ticks the lines' defaults; dates as the matter's switch says\n"
      "km_archive: hides all but MONEY, PERCENT, LOCATION; ticks the lines' defaults; dates kept as written\n"
      "red_team: hides all but nothing; ticks every listed row; dates as the matter's switch says\n");
  const Ran json = tool.run({"profiles", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"profiles\": [\n    {\n      \"date_shift\": \"matter\",\n      "
                           "\"excluded_labels\": [\n        \"MONEY\",\n"))
      << json.out;
  EXPECT_NE(
      json.out.find("      \"hidden\": {\n        \"accept_revisions\": true,\n        \"clear_properties\": "
                    "true,\n        \"remove_chart_data\": true,\n        \"remove_comments\": true,\n"),
      std::string::npos);
  const auto value = cli::Json::parse(json.out);
  ASSERT_EQ(value["profiles"].size(), 4u);
  EXPECT_EQ(value["profiles"][0]["id"], "upload");
  EXPECT_EQ(value["profiles"][3]["id"], "red_team");
  EXPECT_EQ(value["profiles"][3]["tick_all"], true);
}

// A result that cannot be written is a failure, not a success: a full disk behind standard output
// gives exit 1 and a line on standard error, with and without --json.
TEST(CliOutput, UnwritableStandardOutputFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Tool tool;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"profiles"}, std::vector<std::string>{"profiles", "--json"},
        std::vector<std::string>{"status"}, std::vector<std::string>{"status", "--json"}}) {
    const Ran r = tool.run_into(args, "/dev/full");
    EXPECT_EQ(r.code, 1) << testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("standard output could not be written: ")) << r.err;
  }
}

}  // namespace
