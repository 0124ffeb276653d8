// Black-box tests of the document commands (detect, apply, refill, verify) and of status and rules:
// the built program runs with a scratch HOME, a --data-dir, a random vault key and no entity model;
// its exit code, standard output and standard error are compared, one table row per command line.
// Outside oracles: OpenSSL's SHA-256 of the output, `unzip` for the Word file's text, tesseract for
// a scanned page.

// g++ 12 warns of uninitialised members inside std::regex's own std::function states at -O1 with the
// sanitizers (a false positive in libstdc++); the pragma must come before the first library header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/src/messages.h"
#include "desktop/tests/support/documents.h"
#include "ner/tests/support/python.h"
#include "vault/src/keystore.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Env;
using cli_test::Ran;

std::string usage() { return std::string(cli::usage_text()) + "\n"; }

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

// The standard output of a program run through popen with a fixed argument text (test paths only).
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string regex_escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Replaces every "{NAME}" by its value (regex-escaped when `for_regex`).
std::string fill(std::string text, const std::map<std::string, std::string>& values, bool for_regex = false) {
  for (const auto& [name, raw] : values) {
    const std::string value = for_regex ? regex_escape(raw) : raw;
    const std::string mark = "{" + name + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

class Tool {
 public:
  Tool() {
    key_ = cli_test::random_vault_key();
    EXPECT_FALSE(key_.empty());
    fs::create_directories(home());
    fs::create_directories(docs());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path docs() const { return dir_.path() / "docs"; }
  // Where the running program's standard error goes.
  fs::path stderr_file() const { return dir_.path() / "stderr.txt"; }

  Env env() const {
    return {{"HOME", home().string()},
            {"ZORERADI_VAULT_KEY_HEX", key_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  }
  Ran run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--data-dir", data().string()});
    return cli_test::run_program(args, env(), dir_.path());
  }
  std::string new_matter(const std::string& name) const {
    const Ran r = run({"matter", "new", name, "--style", "label"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, 16);
  }

 private:
  vault_test::Scratch dir_;
  std::string key_;
};

// One command line: its exit code, and its standard output and error, each either exact or, with a
// leading "re:", a regular expression over the whole text. `{NAME}` marks are filled in first. With
// `usage` the usage text must follow the error.
struct Row {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
  bool usage = false;
};

bool matches(const std::string& got, const std::string& want,
             const std::map<std::string, std::string>& vars) {
  if (want.starts_with("re:")) return std::regex_match(got, std::regex(fill(want.substr(3), vars, true)));
  return got == fill(want, vars);
}

void run_rows(const Tool& tool, const std::vector<Row>& rows,
              const std::map<std::string, std::string>& vars) {
  for (const Row& row : rows) {
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(fill(a, vars));
    const Ran r = tool.run(args);
    const std::string where = testing::PrintToString(args);
    EXPECT_EQ(r.code, row.code) << where << "\n" << r.err;
    EXPECT_TRUE(matches(r.out, row.out, vars)) << where << "\nstdout: " << r.out;
    std::string err = r.err;
    if (row.usage) {
      EXPECT_TRUE(err.ends_with(usage())) << where << ": no usage text after the message";
      if (err.ends_with(usage())) err.resize(err.size() - usage().size());
    }
    EXPECT_TRUE(matches(err, row.err, vars)) << where << "\nstderr: " << err;
  }
}

std::string fingerprint_of(const Tool& tool, const fs::path& file, const std::string& matter) {
  const Ran r = tool.run({"detect", file.string(), "--matter", matter, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  return cli::Json::parse(r.out).value("fingerprint", "");
}

TEST(CliDocuments, DetectApplyVerifyRefillOfAText) {
  Tool tool;
  const std::string m = tool.new_matter("Letters");
  const fs::path dir = tool.docs();
  vault_test::spit(dir / "a.txt", "Please write to jane.roe@example.com before Friday.\n");
  vault_test::spit(dir / "plain.txt", "Nothing to see in this line.\n");
  const std::map<std::string, std::string> vars = {{"DIR", dir.string()}, {"M", m}};

  run_rows(
      tool,
      {
          {{"detect", "{DIR}/a.txt", "--matter", "{M}"},
           0,
           "re:{DIR}/a\\.txt: 1 paragraphs, [1-9]\\d* hits \\(\\d+ auto, \\d+ need review\\), model off, "
           "fingerprint [0-9a-f]{16}\\n   0  p1    EMAIL {14}auto {4}high {3}rule_\\w+ "
           "+jane\\.roe@example\\.com\\n(.*\\n)*",
           ""},
          {{"detect", "{DIR}/plain.txt", "--matter", "{M}"},
           0,
           "re:{DIR}/plain\\.txt: 1 paragraphs, 0 hits \\(0 auto, 0 need review\\), model off, fingerprint "
           "[0-9a-f]{16}\\n",
           ""},
          {{"detect", "{DIR}/nosuch.txt", "--matter", "{M}"}, 2, "", "no such file: {DIR}/nosuch.txt\n"},
          {{"detect", "{DIR}/nosuch.txt"}, 2, "", "no such file: {DIR}/nosuch.txt\n"},
          {{"detect", "{DIR}", "--matter", "{M}"}, 2, "", "no such file: {DIR}\n"},
          {{"detect", "{DIR}/a.txt"}, 1, "", "--matter <id or name> is required\n", true},
          {{"detect"}, 1, "", "a file is required\n", true},
          {{"detect", "{DIR}/a.txt", "--matter", "Nobody"}, 2, "", "no matter with id or name \"Nobody\"\n"},
          {{"detect", "{DIR}/a.txt", "--matter", "{M}", "--preset", "x"}, 1, "", "unknown preset: x\n", true},
      },
      vars);

  // The same file, matter and rules give the same fingerprint.
  const std::string fp = fingerprint_of(tool, dir / "a.txt", m);
  EXPECT_EQ(fp.size(), 16u);
  EXPECT_EQ(fingerprint_of(tool, dir / "a.txt", m), fp);
  const Ran json = tool.run({"detect", (dir / "a.txt").string(), "--matter", m, "--json"});
  const auto detected = cli::Json::parse(json.out);
  const std::size_t hits = detected["detections"].size();
  ASSERT_GE(hits, 1u);
  EXPECT_EQ(detected["matter"], m);
  EXPECT_EQ(detected["nerActive"], false);
  EXPECT_EQ(detected["preset"], "upload");
  EXPECT_EQ(detected["detections"][0]["text"], "jane.roe@example.com");
  EXPECT_EQ(detected["detections"][0]["start"], 16);
  EXPECT_EQ(detected["detections"][0]["part"], "body");
  EXPECT_TRUE(detected["detections"][0]["where"].is_null());

  // Refused before anything is written: no Redacted folder appears.
  const std::map<std::string, std::string> with_n = {
      {"DIR", dir.string()}, {"M", m}, {"N", std::to_string(hits)}};
  run_rows(
      tool,
      {
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", "2x"},
           1,
           "",
           "--select: \"2x\" is not an index\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", "999"},
           1,
           "",
           "--select: index 999 is out of range (0..{N})\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", "18446744073709551616"},
           1,
           "",
           "--select: \"18446744073709551616\" is not an index\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--ticks", "maybe", "--select", "0"},
           1,
           "",
           "--ticks must be auto or all, not \"maybe\"\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--report-lang", "de"},
           1,
           "",
           "report language must be auto, zh, en, es or fr, not \"de\"\n",
           true},
          // An empty selection is refused, not applied as "replace nothing".
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", ""},
           1,
           "",
           "--select: \"\" is not an index\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", " , "},
           1,
           "",
           "--select: \" , \" is not an index\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--select", "", "--json"},
           1,
           "{\"code\":1,\"error\":\"--select: \\\"\\\" is not an index\",\"ok\":false}\n",
           "--select: \"\" is not an index\n",
           true},
          {{"apply", "{DIR}/a.txt", "--matter", "{M}", "--fingerprint", "0000000000000000"},
           3,
           "",
           "Detection no longer reproduces what you reviewed (the rules, the must-redact list or the model's "
           "state changed, or another file of this matter was redacted in the meantime). Detect again before "
           "applying.\n"},
      },
      with_n);
  EXPECT_FALSE(fs::exists(dir / "Redacted"));

  // The main road: apply, verify the report and its PDF, refill.
  const Ran applied = tool.run({"apply", (dir / "a.txt").string(), "--matter", m, "--fingerprint", fp});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(
      matches(applied.out,
              "re:{DIR}/Redacted/a\\.redacted\\.txt\\n{N} hits, [1-9]\\d* ticked, [1-9]\\d* replaced, "
              "[1-9]\\d* entities, 0 hidden items cleaned\\nreport: "
              "{DIR}/Redacted/Reports/a\\.redacted\\.txt\\.report\\.json\\n",
              with_n))
      << applied.out;
  const fs::path output = dir / "Redacted" / "a.redacted.txt";
  const std::string redacted = vault_test::slurp(output);
  EXPECT_EQ(redacted.find('@'), std::string::npos) << redacted;
  const std::string digest = sha256_of(redacted);
  const fs::path reports = dir / "Redacted" / "Reports";
  for (const char* report : {"a.redacted.txt.report.json", "a.redacted.txt.report.pdf"}) {
    const Ran verified = tool.run({"verify", (reports / report).string()});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_TRUE(
        std::regex_match(verified.out, std::regex("valid: [0-9a-f]{64}\noutput sha256 " + digest + "\n")))
        << verified.out;
  }

  const Ran refilled = tool.run({"refill", output.string(), "--matter", m});
  ASSERT_EQ(refilled.code, 0) << refilled.err;
  const std::string restored_path = refilled.out.substr(0, refilled.out.find('\n'));
  EXPECT_TRUE(restored_path.starts_with((dir / "Restored").string() + "/")) << restored_path;
  EXPECT_NE(restored_path.find(".refilled."), std::string::npos);
  EXPECT_TRUE(std::regex_match(refilled.out.substr(restored_path.size()),
                               std::regex("\n[1-9]\\d* replaced, [1-9]\\d* distinct names\n")))
      << refilled.out;
  EXPECT_EQ(vault_test::slurp(restored_path), vault_test::slurp(dir / "a.txt"));
}

// The text of a written file as Python's codec for `encoding` reads it (an outside reader).
std::string read_as(const fs::path& file, const std::string& encoding) {
  return output_of(
      "/usr/bin/python3 -c 'import sys; sys.stdout.write(open(sys.argv[1], "
      "\"rb\").read().decode(sys.argv[2]))' '" +
      file.string() + "' " + encoding);
}

// Faults of small texts: each row is a file (its bytes, the codec that reads its output), the
// matter's lists, and what the output must and must not hold.
TEST(CliDocuments, SmallTextsAreRedactedAsTheirNamesAsk) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codec;
    std::vector<std::vector<std::string>> lists;  // arguments of `deny add` / `allow add` (matter given)
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      // A short Big5 text is read as Big5, and its listed name is replaced.
      {"big5",
       "\xA5\xD2\xA4\xE8\xB3\xAF\xA4\x6A\xA4\xE5\xA6\x50\xB7\x4E\xA1\x43\n",
       "big5",
       {{"deny", "add", "陳大文", "--type", "person"}},
       {"甲方[Person A]同意。"},
       {"陳大文"}},
      // A one-line GBK text is read as GBK.
      {"gbk",
       "\xB1\xBE\xBA\xCF\xCD\xAC\xD3\xC9\xD5\xC5\xCE\xB0\xC7\xA9\xCA\xF0\xA1\xA3\n",
       "gbk",
       {{"deny", "add", "张伟", "--type", "person"}},
       {"本合同由[Person A]签署。"},
       {"张伟"}},
      // The year of a date is no postcode.
      {"year", "He was born 12 March 1980.\n", "utf-8", {}, {"born 12 March 1980."}, {"[ZIP"}},
      // A listed name's two surnames after a title are replaced whole, by the name's placeholder.
      {"surnames",
       "Juan García López firmó el contrato.\nEl Sr. García López pagó.\n",
       "utf-8",
       {{"deny", "add", "Juan García López", "--type", "person"}},
       {"[Person A] firmó", "El Sr. [Person A] pagó"},
       {"García", "López"}},
  };
  for (const Case& c : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Small");
    for (std::vector<std::string> args : c.lists) {
      args.insert(args.end(), {"--matter", m});
      const Ran listed = tool.run(args);
      ASSERT_EQ(listed.code, 0) << c.name << ": " << listed.err;
    }
    const fs::path input = tool.docs() / (std::string(c.name) + ".txt");
    vault_test::spit(input, c.bytes);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << c.name << ": " << applied.err;
    const std::string text =
        read_as(tool.docs() / "Redacted" / (std::string(c.name) + ".redacted.txt"), c.codec);
    for (const std::string& want : c.present)
      EXPECT_NE(text.find(want), std::string::npos) << c.name << ": " << text;
    for (const std::string& gone : c.absent)
      EXPECT_EQ(text.find(gone), std::string::npos) << c.name << ": " << text;
  }
}

// Writes `text` encoded by Python's codec `codec` to `path`: as a plain file, or (`mail`) as the body
// of a message whose Content-Type names no charset.
void write_encoded(const fs::path& path, const std::string& text, const std::string& codec, bool mail) {
  constexpr std::string_view SCRIPT = R"py(import sys
path, text, codec, mail = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "mail"
body = text.encode(codec)
if mail:
    body = (b"From: clerk@firm.test\nTo: desk@firm.test\nSubject: Statement\nMIME-Version: 1.0\n"
            b"Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n" + body)
open(path, "wb").write(body)
)py";
  ASSERT_EQ(cli_test::run_exe("/usr/bin/python3",
                              {"-c", std::string(SCRIPT), path.string(), text, codec, mail ? "mail" : "text"},
                              {{"PYTHONUTF8", "1"}}, path.parent_path())
                .code,
            0);
}

// Compares a written output with its input as a reader in the source encoding reads them (Python's
// codec; a message's text part through Python's email package, which must also name that encoding
// as its charset) and prints "ok" or what is wrong: the listed name shown, or a byte outside the
// replaced values ("[...]" placeholders) that differs from the input.
constexpr std::string_view SAME_OUTSIDE_VALUES = R"py(import codecs, email, re, sys
kind, source, output, codec, name = sys.argv[1:6]
def body(path):
    data = open(path, "rb").read()
    if kind == "text":
        return data, None
    part = next(p for p in email.message_from_bytes(data).walk() if p.get_content_maintype() == "text")
    return part.get_payload(decode=True), part.get_content_charset()
src, _ = body(source)
out, label = body(output)
problems = []
if kind == "mail" and (label is None or codecs.lookup(label).name != codecs.lookup(codec).name):
    problems.append("charset %r" % label)
src_text, out_text = src.decode(codec), out.decode(codec)
if src_text.encode(codec) != src or out_text.encode(codec) != out:
    problems.append("no round trip in " + codec)
if name in out_text:
    problems.append("the name is shown")
pieces = re.split(r"(\[[^\[\]]*\])", out_text)
m = re.fullmatch("".join("(.+?)" if i % 2 else re.escape(p) for i, p in enumerate(pieces)), src_text, re.S)
if not m:
    problems.append("changed outside the values: %r" % out_text)
elif not any(name in g for g in m.groups()):
    problems.append("the name is not among the replaced values: %r" % out_text)
print("; ".join(problems) or "ok")
)py";

// One-line texts in the encodings their authors' systems write, each with a listed name: Chinese in
// GBK and Big5 beside an identity number or a phone, Polish, Czech, Slovak, Slovenian, Croatian and
// Hungarian in windows-1250 and ISO-8859-2, short French, Spanish, German and English texts in
// windows-1252 whose letters the other code pages read as Central European ones, texts with
// soft hyphens in UTF-8 and windows-1252. Each is read in its encoding as a text file and as the body
// of a message without a charset: the name is gone for a reader in that encoding, every other byte is
// the input's, a message keeps its body's encoding and names it, and a text refills to its input.
TEST(CliDocuments, LegacyTextsAreReadAndWrittenInTheirOwnEncoding) {
  struct Case {
    const char* file;
    const char* codec;  // Python's
    std::string name;   // on the must-redact list
    std::string text;
  };
  const Case cases[] = {
      {"gbk-id", "gbk", "张伟", "张伟 身份证号 110101199003071234\n"},
      {"gbk-phone", "gbk", "王芳", "联系人王芳，电话13912345678\n"},
      {"gbk-bare", "gbk", "马超", "马超 13812345678\n"},
      {"big5-id", "big5", "陳大文", "陳大文 身份證號碼 110101199003071234\n"},
      {"big5-phone", "big5", "張偉", "張偉 電話 13812345678\n"},
      {"cp1250", "cp1250", "Zofia Wrześniewska",
       "Oświadczam, że umowę podpisała Zofia Wrześniewska, tel. 601 234 567.\n"},
      {"latin2", "iso-8859-2", "Zofia Wrześniewska",
       "Oświadczam, że umowę podpisała Zofia Wrześniewska, tel. 601 234 567.\n"},
      {"cp1250-bare", "cp1250", "Zofia Wrześniewska", "Zofia Wrześniewska, PESEL 44051401359\n"},
      {"latin2-name", "iso-8859-2", "Łukasz Wiśniewski", "Łukasz Wiśniewski, tel. 601 234 567\n"},
      {"cs-cp1250", "cp1250", "Antonín Dvořák", "Objednatel: Antonín Dvořák, bytem Příčná 12\n"},
      {"cs-latin2", "iso-8859-2", "Jiří Šťastný", "Objednatel: Jiří Šťastný, bytem Příčná 12, Brno\n"},
      {"sk-cp1250", "cp1250", "Ľubomír Šťastný", "Objednávateľ: Ľubomír Šťastný, bytom Hlavná 5, Košice\n"},
      {"sk-latin2", "iso-8859-2", "Ľubomír Šťastný", "Objednávateľ: Ľubomír Šťastný, bytom Hlavná 5, Košice\n"},
      {"sl-cp1250", "cp1250", "Matej Kovačič", "Naročnik: Matej Kovačič, stanujoč Cesta 9, Ljubljana\n"},
      {"sl-latin2", "iso-8859-2", "Špela Žagar", "Naročnica: Špela Žagar, stanujoča Cesta 9, Ljubljana\n"},
      {"hr-cp1250", "cp1250", "Ivan Horvatić", "Naručitelj: Ivan Horvatić, Đakovo, ulica Žrtava 3\n"},
      {"hr-latin2", "iso-8859-2", "Ivan Horvatić", "Naručitelj: Ivan Horvatić, Đakovo, ulica Žrtava 3\n"},
      // Hungarian letters have the same bytes in ISO-8859-2, which a reader takes as windows-1250
      {"hu-cp1250", "cp1250", "Kovács Ödön", "Megrendelő: Kovács Ödön, lakcím Fő utca 12, Győr\n"},
      {"fr-cp1252", "cp1252", "Jean Dupont", "Je rêve d'une fête chez Jean Dupont.\n"},
      {"es-cp1252", "cp1252", "José Muñoz", "El señor José Muñoz vive en Cádiz.\n"},
      {"de-cp1252", "cp1252", "Jürgen Müller", "Herr Jürgen Müller wohnt in der Königstraße.\n"},
      {"en-cp1252", "cp1252", "John Smith", "John Smith paid £250 for the café’s crème brûlée.\n"},
      {"cp1252", "cp1252", "Françoise Lefèvre", "Le cœur de Françoise Lefèvre, tél. 06 01 02 03 04\n"},
      {"soft-utf8", "utf-8", "Anna Berg",
       "Die Ver\u00ADein\u00ADba\u00ADrung un\u00ADter\u00ADschrieb Anna Berg am Mon\u00ADtag.\n"},
      {"soft-cp1252", "cp1252", "Françoise Lefèvre",
       "La con\u00ADven\u00ADtion fut si\u00ADgnée par Françoise Lefèvre à Pa\u00ADris.\n"},
  };
  for (const Case& c : cases) {
    for (const bool mail : {false, true}) {
      const std::string file = std::string(c.file) + (mail ? ".eml" : ".txt");
      SCOPED_TRACE(file);
      Tool tool;
      const std::string m = tool.new_matter("Encodings");
      ASSERT_EQ(tool.run({"deny", "add", c.name, "--type", "person", "--matter", m}).code, 0);
      const fs::path input = tool.docs() / file;
      write_encoded(input, c.text, c.codec, mail);
      const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
      EXPECT_EQ(applied.code, 0) << applied.err;
      if (applied.code != 0) continue;
      const fs::path output =
          tool.docs() / "Redacted" / (std::string(c.file) + ".redacted" + (mail ? ".eml" : ".txt"));
      const cli_test::Ran read =
          cli_test::run_exe("/usr/bin/python3",
                            {"-c", std::string(SAME_OUTSIDE_VALUES), mail ? "mail" : "text", input.string(),
                             output.string(), c.codec, c.name},
                            {{"PYTHONUTF8", "1"}}, tool.docs());
      EXPECT_EQ(read.out, "ok\n") << read.err << vault_test::slurp(output);
      if (mail) continue;
      const Ran refilled = tool.run({"refill", output.string(), "--matter", m});
      EXPECT_EQ(refilled.code, 0) << refilled.err;
      if (refilled.code == 0) {
        EXPECT_EQ(vault_test::slurp(refilled.out.substr(0, refilled.out.find('\n'))),
                  vault_test::slurp(input));
      }
    }
  }
}

// A four-digit postcode ticked where it stands alone, and the same digits as the year of a date that
// detection leaves to the date: the output is written (it was refused over the years), the postcodes
// are gone and the dates are as they were, or moved when the matter shifts dates.
TEST(CliDocuments, DateYearsBesideTheSamePostcodeTickedAreKept) {
  const std::string input =
      "The code is 1980.\nHe was born 12 March 1980 in Leeds.\nSigned on 5 March 2024, filed 2024 at 2024.\n";
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "date shift" : "no date shift");
    Tool tool;
    const std::string m = tool.new_matter("Years");
    if (shift) {
      ASSERT_EQ(tool.run({"matter", "date-shift", m, "on"}).code, 0);
    }
    const fs::path file = tool.docs() / "years.txt";
    vault_test::spit(file, input);
    const Ran applied = tool.run({"apply", file.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
    const std::string text = read_as(tool.docs() / "Redacted" / "years.redacted.txt", "utf-8");
    for (const char* gone : {"code is 1980", "filed 2024", "at 2024"})
      EXPECT_EQ(text.find(gone), std::string::npos) << text;
    if (!shift) {
      EXPECT_NE(text.find("born 12 March 1980 in"), std::string::npos) << text;
      EXPECT_NE(text.find("on 5 March 2024,"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("12 March 1980"), std::string::npos) << text;
      EXPECT_EQ(text.find("5 March 2024"), std::string::npos) << text;
    }
  }
}

// The returned texts of a matter that shifts dates, as another program writes them. "contract PROBE
// OUT": from the redacted PROBE (which said "Signed on 1 March 2023.") the matter's offset, and OUT a
// contract whose dates shift to 13 July 2023 and 7 May 2023; prints the first one's original date.
// "returned ORIGINAL TXT WANT DOCX": a summary written from the redacted contract, in a text and a Word
// file, with the shifted date in three other writings and as it stood, an ambiguous 07/05/2023 and
// two dates of no shift; WANT the summary with the original date in each writing but the ambiguous
// one. "paragraphs DOCX": each paragraph as python-docx reads it, one a line. "json FILE": the refill's
// JSON summary, as Python's json reads it.
constexpr std::string_view WRITTEN_DATES = R"py(import datetime, json, re, sys
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
def word(d):
    return f"{d.day} {MONTHS[d.month - 1]} {d.year}"
def summary(d, exact):
    return ["Summary of the contract",
            f"Signed on {MONTHS[d.month - 1]} {d.day}, {d.year} ({d.isoformat()} in the register, "
            f"{d.day:02d}.{d.month:02d}.{d.year} in the German copy).",
            "Amended on 07/05/2023.",
            f"The deadline stays {exact}.",
            "Unrelated: the act of 2022-01-15 and 5 June 2021."]
mode, args = sys.argv[1], sys.argv[2:]
if mode == "contract":
    m = re.search(r"(\d{1,2}) ([A-Z][a-z]+) (\d{4})", open(args[0], encoding="utf-8").read())
    offset = datetime.date(int(m[3]), MONTHS.index(m[2]) + 1, int(m[1])) - datetime.date(2023, 3, 1)
    signed = datetime.date(2023, 7, 13) - offset
    amended = datetime.date(2023, 5, 7) - offset
    open(args[1], "w", encoding="utf-8").write(f"Signed on {word(signed)}.\nAmended on {word(amended)}.\n")
    print(signed.isoformat())
elif mode == "returned":
    import docx
    signed = datetime.date.fromisoformat(args[0])
    lines = summary(datetime.date(2023, 7, 13), "13 July 2023")
    open(args[1], "w", encoding="utf-8").write("\n".join(lines) + "\n")
    open(args[2], "w", encoding="utf-8").write("\n".join(summary(signed, word(signed))) + "\n")
    document = docx.Document()
    for line in lines:
        document.add_paragraph(line)
    document.save(args[3])
elif mode == "paragraphs":
    import docx
    for p in docx.Document(args[0]).paragraphs:
        print(p.text)
elif mode == "json":
    j = json.load(open(args[0], encoding="utf-8"))
    print(j["datesPutBack"], json.dumps(j["datesLeft"]), j["replaced"])
)py";

// A matter that shifts dates gets a summary back from another program, which wrote the shifted date
// in other forms: each comes back as the original date in the writer's form, the date as shifted
// comes back as the document wrote it, a day and month that could swap are named and left, and dates
// that were never shifted stay. Read back by the text's bytes, python-docx and Python's json.
TEST(CliDocuments, ShiftedDatesInOtherWritingsComeBack) {
  Tool tool;
  const std::string m = tool.new_matter("Dates");
  ASSERT_EQ(tool.run({"matter", "date-shift", m, "on"}).code, 0);
  const fs::path script = tool.docs() / "dates.py";
  vault_test::spit(script, std::string(WRITTEN_DATES));
  const auto python = [&](const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 '" + script.string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    return output_of(command);
  };
  const auto apply = [&](const std::string& name) {
    const Ran applied = tool.run({"apply", (tool.docs() / name).string(), "--matter", m, "--ticks", "all"});
    EXPECT_EQ(applied.code, 0) << applied.out << applied.err;
    return applied.out.substr(0, applied.out.find('\n'));
  };
  vault_test::spit(tool.docs() / "probe.txt", "Signed on 1 March 2023.\n");
  const std::string probe = apply("probe.txt");
  std::string signed_on = python({"contract", probe, (tool.docs() / "contract.txt").string()});
  ASSERT_EQ(signed_on.size(), 11u) << vault_test::slurp(probe);
  signed_on.pop_back();
  const std::string contract = vault_test::slurp(apply("contract.txt"));
  ASSERT_EQ(contract, "Signed on 13 July 2023.\nAmended on 7 May 2023.\n");

  const fs::path txt = tool.docs() / "summary.txt", docx = tool.docs() / "summary.docx",
                 want = tool.docs() / "want.txt";
  python({"returned", signed_on, txt.string(), want.string(), docx.string()});
  const std::string wanted = vault_test::slurp(want);
  ASSERT_NE(wanted.find("(" + signed_on + " in the register"), std::string::npos) << wanted;
  for (const fs::path& returned : {txt, docx}) {
    SCOPED_TRACE(returned.filename().string());
    for (const char* lang : {"en", "fr"}) {
      const Ran refilled = tool.run({"refill", returned.string(), "--matter", m, "--json", "--lang", lang});
      ASSERT_EQ(refilled.code, 0) << refilled.out << refilled.err;
      const fs::path json = tool.docs() / "refill.json";
      vault_test::spit(json, refilled.out);
      EXPECT_EQ(python({"json", json.string()}), "3 [\"07/05/2023\"] 1\n") << refilled.out;
      messages::set_lang(lang);
      EXPECT_EQ(refilled.err, messages::refill_dates_put_back(3) + "\n" +
                                  messages::refill_dates_left(std::vector<std::string>{"07/05/2023"}) + "\n");
      messages::set_lang("en");
      const fs::path output = cli::Json::parse(refilled.out).value("output", "");
      EXPECT_EQ(returned == txt ? vault_test::slurp(output) : python({"paragraphs", output.string()}),
                wanted);
    }
  }
}

// Reads a written text as a reader shows it and prints each value of the file `values` (one a line)
// it still shows, then "read": decoded with the codec, Markdown references and backslash escapes resolved,
// NFC, invisible characters gone, white space as one space, letter case and width aside.
constexpr std::string_view SHOWN_VALUES = R"py(import html, re, sys, unicodedata
path, codec, markdown, values = sys.argv[1], sys.argv[2], sys.argv[3] == "md", sys.argv[4]
text = open(path, "rb").read().decode(codec)
if markdown:
    text = re.sub(r"\\([!-/:-@\[-`{-~])", r"\1", html.unescape(text))
text = "".join(c for c in unicodedata.normalize("NFC", text) if unicodedata.category(c) != "Cf" and c != "\u034f")
seen = re.sub(r"\s+", " ", unicodedata.normalize("NFKC", text)).casefold()
for v in open(values, encoding="utf-8").read().splitlines():
    if unicodedata.normalize("NFKC", v).casefold() in seen:
        print(v)
print("read")
)py";

// Texts as other programs write them, with a person's name, an e-mail address and an IBAN on the
// matter's must-redact list: each is redacted with no value left for a reader of the output, or
// refused with nothing written.
TEST(CliDocuments, TextsAsOtherProgramsWriteThemKeepNoValue) {
  const std::string name = "John Smith", mail = "john.smith@example.org",
                    iban = "GB82 WEST 1234 5698 7654 32";
  const auto line = [&](const std::string& n, const std::string& e, const std::string& i) {
    return "Intro.\nSigned by " + n + " (e-mail " + e + ", IBAN " + i + ") today.\n";
  };
  const auto utf32le = [](const std::string& ascii) {
    std::string out("\xFF\xFE\0\0", 4);
    for (char c : ascii) out += std::string(1, c) + std::string(3, '\0');
    return out;
  };
  struct Case {
    const char* file;
    std::string bytes;
    const char* codec;
    bool written;
  };
  const Case cases[] = {
      // UTF-32 begins with the UTF-16 mark: refused, not read as UTF-16
      {"utf32.txt", utf32le(line(name, mail, iban)), "utf-32", false},
      // invisible characters inside the values
      {"invisible.txt",
       line("Jo\u00ADhn Smi\u200Bth", "john.smith\u200D@example.org", "GB82 WEST\u2060 1234 5698 7654 32"),
       "utf-8", true},
      {"direction.txt",
       line("Jo\u202Ahn Smith\u202C", "\u2066john.smith@example.org\u2069",
            "GB82 \u200EWEST 1234 5698 7654 32"),
       "utf-8", true},
      {"grapheme-joiner.txt", line("Jo\u034Fhn Smith", "john.smith@\u034Fexample.org", iban), "utf-8", true},
      {"bom-inside.txt", "\xEF\xBB\xBF" + line("John\uFEFF Smith", mail, iban), "utf-8-sig", true},
      // other white space between given and family name
      {"spaces.txt", line("John\u00A0Smith", mail, iban) + "John\u2009Smith, John\tSmith, John  Smith\n",
       "utf-8", true},
      // the name decomposed, the list's entry composed
      {"decomposed.txt", line("John Smith", mail, iban) + "Anna Mu\u0308ller\n", "utf-8", true},
      // Markdown shows references and escapes as their characters
      {"references.md", line("&#74;ohn Smith", "john.smith&#64;example&#x2E;org", iban), "utf-8", true},
      {"escapes.md", line(name, "john.smith\\@example\\.org", iban), "utf-8", true},
      // hard-wrapped: the name broken over two lines, in a text and in Markdown
      {"wrapped.txt",
       "Intro.\nThis agreement binds Mr John\nSmith (e-mail " + mail + ", IBAN " + iban + ").\n", "utf-8",
       true},
      {"wrapped.md",
       "Intro.\nThis agreement binds Mr John\n  Smith (e-mail " + mail + ", IBAN " + iban + ").\n", "utf-8",
       true},
      {"quoted.txt",
       "> Intro.\n> This agreement binds Mr John\n> Smith (e-mail " + mail + ", IBAN " + iban + ").\n",
       "utf-8", true},
      // a name in UTF-8 pasted into a windows-1252 or GBK text: the legacy reading hides it, a
      // reader that guesses UTF-8 shows it
      {"two-encodings.txt", "Caf\xE9 au lait.\n" + line(name, mail, iban) + "Anna M\u00FCller\n", "cp1252",
       false},
      {"gbk-and-utf8.txt",
       "\xD5\xC5\xC8\xFD\xCF\xC8\xC9\xFA\n" + line(name, mail, iban) + "Anna M\u00FCller\n", "gbk", false},
  };
  for (const Case& c : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Written");
    for (const std::string& v : {name, mail, iban, std::string("Anna M\u00FCller")}) {
      const Ran listed = tool.run({"deny", "add", v, "--matter", m});
      ASSERT_EQ(listed.code, 0) << listed.err;
    }
    const fs::path input = tool.docs() / c.file;
    vault_test::spit(input, c.bytes);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    const fs::path output =
        tool.docs() / "Redacted" / (input.stem().string() + ".redacted" + input.extension().string());
    if (!c.written) {
      EXPECT_NE(applied.code, 0) << c.file;
      EXPECT_FALSE(fs::exists(output)) << c.file;
      continue;
    }
    ASSERT_EQ(applied.code, 0) << c.file << ": " << applied.err;
    vault_test::spit(tool.docs() / "reader.py", std::string(SHOWN_VALUES));
    vault_test::spit(tool.docs() / "values.txt", name + "\n" + mail + "\n" + iban + "\nAnna M\u00FCller\n");
    const std::string shown =
        output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" + output.string() +
                  "' " + c.codec + " " + (input.extension() == ".md" ? "md" : "txt") + " '" +
                  (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(shown, "read\n") << c.file << ": " << vault_test::slurp(output);
  }
}

// Reads a written text as a reader of a hard-wrapped text sees a line that ends in a hyphen, and
// prints each value of the file `values` (one a line) that it still shows, then "read": the break
// after the hyphen read as nothing (a value's own hyphen, "firm-law") and, with the hyphen, as nothing
// (a hyphenated word); white space as one space, letter case aside.
constexpr std::string_view WRAPPED_VALUES = R"py(import re, sys
path, values = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
views = [re.sub(r"-[ \t]*\r?\n[ \t]*", "-", text), re.sub(r"-[ \t]*\r?\n[ \t]*", "", text)]
seen = [re.sub(r"\s+", " ", v).casefold() for v in views]
for v in open(values, encoding="utf-8").read().splitlines():
    if any(v.casefold() in s for s in seen):
        print(v)
print("read")
)py";

// Values broken at a line end after a hyphen, their own (an e-mail address, a phone number) or a
// hyphenation's (a surname): found again where they stand whole or on the must-redact list, and
// replaced whole; a text with line-end hyphens and no value comes out as it went in.
TEST(CliDocuments, ValuesBrokenAtALineEndHyphenKeepNoValue) {
  const std::string mail = "anna.berg@firm-law.example", phone = "+48 600-100-200",
                    surname = "Wrze\u015bniewska";
  struct Case {
    const char* file;
    std::string text;
    std::vector<std::string> listed;  // on the must-redact list
  };
  const Case cases[] = {
      {"listed-mail.txt", "Write to anna.berg@firm-\nlaw.example today.\n", {mail}},
      {"found-mail.txt",
       "Write to " + mail + " today.\nOr later to anna.berg@firm-\n  law.example again.\n",
       {}},
      {"found-phone.txt", "Call " + phone + " now.\nOr later +48 600-\n100-200 again.\n", {}},
      {"surname.txt", "Signed by Wrze\u015b-\nniewska today.\n", {surname}},
      {"clean.txt", "A well-\nknown firm-\nlaw example.\n", {}},
  };
  for (const Case& c : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Wrapped");
    for (const std::string& v : c.listed) {
      const Ran listed = tool.run({"deny", "add", v, "--matter", m});
      ASSERT_EQ(listed.code, 0) << listed.err;
    }
    const fs::path input = tool.docs() / c.file;
    vault_test::spit(input, c.text);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    EXPECT_EQ(applied.code, 0) << c.file << ": " << applied.err;
    if (applied.code != 0) continue;
    const fs::path output = tool.docs() / "Redacted" / (input.stem().string() + ".redacted.txt");
    if (std::string_view(c.file) == "clean.txt") {
      EXPECT_EQ(vault_test::slurp(output), c.text);
      continue;
    }
    vault_test::spit(tool.docs() / "reader.py", std::string(WRAPPED_VALUES));
    // No piece of the phone number either: its first group alone is a way to reach the person.
    vault_test::spit(tool.docs() / "values.txt", mail + "\n" + phone + "\n+48 600\n" + surname + "\n");
    const std::string shown =
        output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" + output.string() +
                  "' '" + (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(shown, "read\n") << c.file << ": " << vault_test::slurp(output);
  }
}

// Reads a written text as a browser or file manager shows a link and prints each word of the file
// `values` (one a line) that it still shows, then "read": the text as written, percent-decoded, and
// percent-decoded with "+" as a space, each NFC, white space as one space, letter case aside.
constexpr std::string_view LINK_VALUES = R"py(import re, sys, unicodedata, urllib.parse
path, values = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
views = [text, urllib.parse.unquote(text), urllib.parse.unquote_plus(text)]
seen = [re.sub(r"\s+", " ", unicodedata.normalize("NFC", v)).casefold() for v in views]
for v in open(values, encoding="utf-8").read().splitlines():
    if any(unicodedata.normalize("NFC", v).casefold() in s for s in seen):
        print(v)
print("read")
)py";

// Values written with percent escapes, as in a file URL, a query string or a mailto link, with two
// people and an e-mail address on the must-redact list: neither a whole value nor a person's given
// name or surname is left for a reader of the link.
TEST(CliDocuments, ValuesWrittenInLinksKeepNoValue) {
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      // a page footer a browser prints: the name in the body and in the file's URL
      {"footer.txt", "Margaret Hollings signed the lease.\nfile:///tmp/pct/Margaret%20Hollings.html\n"},
      // the URL alone, once refused with a request to list a value already listed
      {"url-only.txt", "See file:///tmp/pct/Margaret%20Hollings.html\n"},
      {"query.txt", "Search: /find?q=Margaret+Hollings&page=2\n"},
      // the short forms after an escaped space or comma
      {"parts.txt",
       "Margaret Hollings signed.\n/docs/For%20Margaret%20only.pdf /d/Mrs%20Hollings%2C%20lease.pdf\n"},
      // letters beyond ASCII and "@" escaped
      {"letters.txt", "Ren\u00E9e Dubois\nfile:///x/Ren%C3%A9e%20Dubois.pdf /y/Ren%c3%a9e+Dubois\n"},
      {"mail.txt", "Write to mailto:jo%40example.com today.\n"},
  };
  for (const Case& c : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Links");
    for (const std::string person : {"Margaret Hollings", "Ren\u00E9e Dubois"}) {
      const Ran listed = tool.run({"deny", "add", person, "--type", "person", "--matter", m});
      ASSERT_EQ(listed.code, 0) << listed.err;
    }
    ASSERT_EQ(tool.run({"deny", "add", "jo@example.com", "--matter", m}).code, 0);
    const fs::path input = tool.docs() / c.file;
    vault_test::spit(input, c.text);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << c.file << ": " << applied.err;
    const fs::path output = tool.docs() / "Redacted" / (input.stem().string() + ".redacted.txt");
    vault_test::spit(tool.docs() / "reader.py", std::string(LINK_VALUES));
    vault_test::spit(tool.docs() / "values.txt", "Margaret\nHollings\nRen\u00E9e\nDubois\njo@example.com\n");
    const std::string shown =
        output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" + output.string() +
                  "' '" + (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(shown, "read\n") << c.file << ": " << vault_test::slurp(output);
  }
}

// Must-redact people that no line holds as listed: declined, or hard-wrapped. Each is found and no
// form of it is left for a reader.
TEST(CliDocuments, MustRedactNamesAreFoundDeclinedAndWrapped) {
  const char* cases[][2] = {
      {"declined.txt", "Umowa z Zofi\u0105 Wrze\u015bniewsk\u0105 zosta\u0142a podpisana.\n"},
      {"wrapped.txt", "Umow\u0119 podpisa\u0142a Pani Zofia\nWrze\u015bniewska z Warszawy.\n"},
      {"surname.txt", "Pismo do Pani Kowalskiej w sprawie najmu.\n"},
  };
  for (const auto& [file, text] : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Umowy");
    for (const std::string person : {"Zofia Wrze\u015bniewska", "Kowalska"}) {
      const Ran listed = tool.run({"deny", "add", person, "--type", "person", "--matter", m});
      ASSERT_EQ(listed.code, 0) << listed.err;
    }
    const fs::path input = tool.docs() / file;
    vault_test::spit(input, text);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << file << ": " << applied.err;
    const fs::path output = tool.docs() / "Redacted" / (input.stem().string() + ".redacted.txt");
    vault_test::spit(tool.docs() / "reader.py", std::string(LINK_VALUES));
    vault_test::spit(tool.docs() / "values.txt", "Zofi\nWrze\u015bniew\nKowalsk\n");
    const std::string shown =
        output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" + output.string() +
                  "' '" + (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(shown, "read\n") << file << ": " << vault_test::slurp(output);
  }
}

// Prints each line of the file `values` that a written text still holds as written, placeholders
// ("[...]") aside, then "read".
constexpr std::string_view HELD_VALUES = R"py(import re, sys
text = re.sub(r"\[[^\[\]\n]*\]", "\0", open(sys.argv[1], encoding="utf-8").read())
for v in open(sys.argv[2], encoding="utf-8").read().splitlines():
    if v in text:
        print(v)
print("read")
)py";

// Must-redact terms that start or end inside a value the rules find (a label before a phone number, a
// name running into an IBAN, an IBAN's tail running into a name) are replaced whole: no word of them
// is left beside the value's placeholder.
TEST(CliDocuments, ListTermsCrossingValuesLeaveNoPart) {
  Tool tool;
  const std::string m = tool.new_matter("Lists");
  const Ran listed = tool.run({"deny", "add", "tel. +48", "Kowalski PL61", "32 of Anna", "--matter", m});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const fs::path input = tool.docs() / "lists.txt";
  vault_test::spit(input,
                   "Call tel. +48 601 234 567 today.\n"
                   "Jan Kowalski PL61 1090 1014 0000 0712 1981 2874 paid.\n"
                   "Paid to GB82 WEST 1234 5698 7654 32 of Anna.\n");
  const Ran applied = tool.run({"apply", input.string(), "--matter", m});
  ASSERT_EQ(applied.code, 0) << applied.err;
  vault_test::spit(tool.docs() / "reader.py", std::string(HELD_VALUES));
  vault_test::spit(tool.docs() / "values.txt", "tel.\n+48\nKowalski\nPL61\n1090\n32 \nof\nAnna\nWEST\n");
  const fs::path output = tool.docs() / "Redacted" / "lists.redacted.txt";
  const std::string held = output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" +
                                     output.string() + "' '" + (tool.docs() / "values.txt").string() + "'");
  EXPECT_EQ(held, "read\n") << vault_test::slurp(output);
}

// A listed person's surname, after a title or alone before a verb, beside a second paragraph that
// holds the surname inside an address, a firm's name or a never-redact street: the short form goes
// wherever it stands as a name; where the surname stays inside an allowed term, the output is refused.
// A listed firm's short form likewise.
TEST(CliDocuments, AListedPersonsShortFormGoesWhateverElseHoldsTheSurname) {
  struct Case {
    const char* first;
    const char* second;
    const char* allowed;  // a never-redact term, or none
    int code;             // 0: written without the surname; 3: refused, nothing written
    const char* listed = "Anna Falcon";
    const char* type = "person";
  };
  const Case cases[] = {
      {"Ms Falcon signed the terms.", "The office is at 1 Falcon Street.", nullptr, 0},
      {"Falcon said no.", "The office is at 1 Falcon Street.", nullptr, 0},
      {"Ms Falcon signed the terms.", "Ms Falcon lives at 1 Falcon Street.", nullptr, 0},
      {"Ms Falcon signed the terms.", "She works for Falcon Holdings Sp. z o.o. in Oslo.", nullptr, 0},
      {"Falcon said no.", "She works for Falcon Holdings Sp. z o.o. in Oslo.", nullptr, 0},
      {"Ms Falcon signed the terms.", "The office is at 1 Falcon Street.", "Falcon Street", 0},
      {"Ms Falcon signed the terms.", "The office is on Falcon Street.", "Falcon Street", 3},
      {"Falcon said no.", "The office is on Falcon Street.", "Falcon Street", 3},
      {"Falcon signed the terms.", "The office is at 1 Falcon Street.", nullptr, 0, "Falcon Sp. z o.o.",
       "organization"},
      {"The Falcon board met.", "The office is at 1 Falcon Street.", nullptr, 0, "Falcon Sp. z o.o.",
       "organization"},
      {"Falcon signed the terms.", "The office is on Falcon Street.", "Falcon Street", 3, "Falcon Sp. z o.o.",
       "organization"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.listed) + " agreed. " + c.first + "\n" + c.second + "\n";
    Tool tool;
    const std::string m = tool.new_matter("Falcon");
    ASSERT_EQ(tool.run({"deny", "add", c.listed, "--type", c.type, "--matter", m}).code, 0);
    if (c.allowed) {
      ASSERT_EQ(tool.run({"allow", "add", c.allowed, "--matter", m}).code, 0);
    }
    const fs::path input = tool.docs() / "letter.txt";
    vault_test::spit(input, text);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m});
    EXPECT_EQ(applied.code, c.code) << text << applied.err;
    const fs::path output = tool.docs() / "Redacted" / "letter.redacted.txt";
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(output)) << text;
      continue;
    }
    vault_test::spit(tool.docs() / "reader.py", std::string(HELD_VALUES));
    vault_test::spit(tool.docs() / "values.txt", "Falcon\n");
    const std::string held = output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" +
                                       output.string() + "' '" + (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(held, "read\n") << text << vault_test::slurp(output);
  }
}

// Reads a written text as a reader sees it and prints each value of the file `values` (one a line)
// that it still shows, then "read": compatibility-composed (decomposed accents, Hangul jamo and kana
// voicing marks composed, full-width letters as ASCII), soft hyphens and zero-width characters
// dropped, white space as one space, letter case aside.
constexpr std::string_view SEEN_VALUES = R"py(import re, sys, unicodedata
path, values = sys.argv[1], sys.argv[2]
def seen(t):
    t = unicodedata.normalize("NFKC", t)
    t = re.sub("[\u00ad\u200b\u200c\u200d\u2060\ufeff]", "", t)
    return re.sub(r"\s+", " ", t).casefold()
text = seen(open(path, encoding="utf-8").read())
for v in open(values, encoding="utf-8").read().splitlines():
    if seen(v) in text:
        print(v)
print("read")
)py";

// Must-redact terms written as a reader still sees them: decomposed (a Hangul name in jamo, kana with
// separate voicing marks, Latin accents), split by a line break or by other white space, with a soft
// hyphen or a zero-width space inside, in full-width letters, in capitals, at the start and end of the
// file; none is left in the output.
TEST(CliDocuments, MustRedactTermsAsAReaderSeesThemKeepNoValue) {
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"hangul.txt", "\uacc4\uc57d\uc790 \u1100\u1175\u11b7\u1106\u1175\u11ab\u1109\u116e \uc11c\uba85.\n"},
      {"kana.txt", "\u304b\u3099\u3093\u304b\u3099 \u69d8\n"},
      {"edges.txt", "Anna Annan met Anna\u00a0Annan and Anna\u2009Annan, then\nAnna Annan"},
      {"split.txt", "signed by Anna\nAnnan and Jos\u00e9\r\nGarc\u00eda.\n"},
      {"accents.txt", "Jose\u0301 Garci\u0301a and \u0141ukasz Z\u0307o\u0301\u0142c\u0301\n"},
      {"wide.txt", "\uff2a\uff4f\uff53\u00e9\u3000\uff27\uff41\uff52\uff43\u00ed\uff41\u7b7e\u5b57\u3002\n"},
      {"hidden.txt", "An\u00adna Annan and Anna An\u200bnan\n"},
      {"capitals.txt", "\u0141UKASZ \u017b\u00d3\u0141\u0106 \u5f20\u4f1f\u8bf4 Q7.\n"},
  };
  for (const Case& c : cases) {
    Tool tool;
    const std::string m = tool.new_matter("Forms");
    for (const std::string term : {"Anna Annan", "\uae40\ubbfc\uc218", "\u304e\u3093\u304c", "Jos\u00e9 Garc\u00eda",
                                   "\u0141ukasz \u017b\u00f3\u0142\u0107", "\u5f20\u4f1f", "Q7"}) {
      const Ran listed = tool.run({"deny", "add", term, "--matter", m});
      ASSERT_EQ(listed.code, 0) << listed.err;
    }
    const fs::path input = tool.docs() / c.file;
    vault_test::spit(input, c.text);
    const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << c.file << ": " << applied.err;
    const fs::path output = tool.docs() / "Redacted" / (input.stem().string() + ".redacted.txt");
    vault_test::spit(tool.docs() / "reader.py", std::string(SEEN_VALUES));
    vault_test::spit(tool.docs() / "values.txt",
                     "Anna Annan\n\uae40\ubbfc\uc218\n\u304e\u3093\u304c\nJos\u00e9 Garc\u00eda\n"
                     "\u0141ukasz \u017b\u00f3\u0142\u0107\n\u5f20\u4f1f\nQ7\n");
    const std::string shown =
        output_of("/usr/bin/python3 '" + (tool.docs() / "reader.py").string() + "' '" + output.string() +
                  "' '" + (tool.docs() / "values.txt").string() + "'");
    EXPECT_EQ(shown, "read\n") << c.file << ": " << vault_test::slurp(output);
  }
}

// Reads a written Markdown text as a Markdown reader shows it (Python-Markdown with its "extra"
// tables and footnotes; "~~" of strike-through, which it leaves as written, read as nothing) and prints
// each value of the file `values` (one a line) that its text or its link targets, titles and image
// texts still show, then "read", then the text it shows (white space as one space).
constexpr std::string_view MARKDOWN_VALUES = R"py(import html.parser, re, sys, unicodedata, markdown
path, values = sys.argv[1], sys.argv[2]
BLOCKS = {"p", "div", "li", "td", "th", "tr", "br", "hr", "blockquote", "pre", "table", "ul", "ol",
          "h1", "h2", "h3", "h4", "h5", "h6", "sup"}
class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.attrs = [], []
    def handle_starttag(self, tag, attrs):
        if tag in BLOCKS: self.text.append(" ")
        self.attrs += [v for k, v in attrs if k in ("href", "title", "alt", "src") and v]
    def handle_endtag(self, tag):
        if tag in BLOCKS: self.text.append(" ")
    def handle_data(self, data):
        self.text.append(data)
reader = Reader()
reader.feed(markdown.markdown(open(path, encoding="utf-8").read(), extensions=["extra"]))
def plain(t):
    return re.sub(r"\s+", " ", unicodedata.normalize("NFC", t.replace("~~", ""))).strip()
shown = plain("".join(reader.text))
seen = [shown.casefold()] + [plain(a).casefold() for a in reader.attrs]
for v in open(values, encoding="utf-8").read().splitlines():
    if any(unicodedata.normalize("NFC", v).casefold() in s for s in seen):
        print(v)
print("read")
print(shown)
)py";

// Markdown that hides a value from a plain reading while a Markdown reader shows it (marks, inline tags,
// a line's prefix or hard break between the words, links), with a person on the must-redact list as a
// person and as a plain term, and an e-mail address: the value is replaced, whole, with the marks
// between its words, and the output read as Markdown and as plain text shows neither; what the reader
// must show of the output is given (`{P}` the person's placeholder), so a link keeps its closing ")".
TEST(CliDocuments, ValuesMarkdownShowsKeepNoValue) {
  struct Case {
    const char* file;
    const char* text;
    const char* present;
  };
  const Case cases[] = {
      {"strong.md", "Client: Zofia **Wrześniewska** of Warsaw.\n", "Client: {P} of Warsaw."},
      {"emphasis.md", "*Zofia* _Wrześniewska_ signed, and Zofia __Wrześniewska__ too.\n",
       "{P} signed, and {P} too."},
      {"strike.md", "Client: ~~Zofia~~ Wrześniewska, then Zo**fia** Wrześniewska.\n",
       "Client: {P}, then {P}."},
      {"inline-html.md",
       "Client: Zofia <b>Wrześniewska</b>, Zofia <!-- x -->Wrześniewska, Zofia<br>Wrześniewska.\n",
       "Client: {P}, {P}, {P}."},
      {"code.md", "Client: `Zofia` `Wrześniewska` of Warsaw.\n", "Client: {P} of Warsaw."},
      {"link.md", "Client: [Zofia Wrześniewska](https://example.com/zofia-wrzesniewska) of Warsaw.\n",
       "Client: {P} of Warsaw."},
      {"link-forms.md",
       "See [Zofia **Wrześniewska**](https://example.com/x \"Zofia Wrześniewska\"), "
       "![Zofia Wrześniewska](img.png), <mailto:zofia@example.com> and [her][1].\n\n"
       "[1]: mailto:zofia@example.com \"Zofia Wrześniewska\"\n",
       "See {P}, , "},
      {"wiki.md", "See (https://en.wikipedia.org/wiki/Foo_(bar)) about Zofia Wrześniewska.\n",
       "]) about {P}."},
      {"headings.md", "# Zofia *Wrześniewska*\n\nZofia\nWrześniewska\n============\n\nBody.\n", "{P}"},
      {"table.md", "| Role | Name |\n|---|---|\n| Client | Zofia **Wrześniewska** |\n", "Client {P}"},
      {"footnote.md", "Text[^1].\n\n[^1]: Zofia _Wrześniewska_ said.\n", "{P} said."},
      {"front-matter.md", "---\nauthor: Zofia Wrześniewska\n---\n\nBody.\n", "author: {P}"},
      {"html-block.md", "<div>\nZofia <span>Wrześniewska</span>\n</div>\n", "{P}"},
      {"breaks.md", "Client: Zofia  \nWrześniewska here. And Zofia\\\nWrześniewska there.\n", "Client: {P}"},
      {"quote.md", "> Client Zofia\n> Wrześniewska here.\n>\n> > And Zofia\n> > **Wrześniewska** there.\n",
       "Client {P}"},
      {"list.md", "- Client Zofia\n  *Wrześniewska* here.\n- And ~~Zofia~~\n  Wrześniewska there.\n",
       "Client {P}"},
  };
  for (const bool typed : {true, false}) {
    Tool tool;
    const std::string m = tool.new_matter("Markdown");
    std::vector<std::string> person{"deny", "add", "Zofia Wrześniewska", "--matter", m};
    if (typed) person.insert(person.end(), {"--type", "person"});
    ASSERT_EQ(tool.run(person).code, 0);
    ASSERT_EQ(tool.run({"deny", "add", "zofia@example.com", "--matter", m}).code, 0);
    vault_test::spit(tool.docs() / "md_reader.py", std::string(MARKDOWN_VALUES));
    vault_test::spit(tool.docs() / "plain.py", std::string(SHOWN_VALUES));
    vault_test::spit(tool.docs() / "values.txt", "Zofia Wrześniewska\nzofia@example.com\n");
    const std::string placeholder = typed ? "[Person A]" : "[Ref A]";
    const std::string values = (tool.docs() / "values.txt").string();
    const auto check = [&](const std::string& where, const fs::path& output, const char* present) {
      const std::string as_markdown =
          output_of("/usr/bin/python3 '" + (tool.docs() / "md_reader.py").string() + "' '" + output.string() +
                    "' '" + values + "'");
      const std::size_t read = as_markdown.find("read\n");
      ASSERT_NE(read, std::string::npos) << where << ": " << as_markdown;
      EXPECT_EQ(as_markdown.substr(0, read), "") << where << ": " << vault_test::slurp(output);
      EXPECT_NE(as_markdown.find(fill(present, {{"P", placeholder}}), read), std::string::npos)
          << where << ": " << as_markdown;
      const std::string as_text = output_of("/usr/bin/python3 '" + (tool.docs() / "plain.py").string() +
                                            "' '" + output.string() + "' utf-8 md '" + values + "'");
      EXPECT_EQ(as_text, "read\n") << where << ": " << vault_test::slurp(output);
    };
    std::string mail =
        "From: clerk@firm.test\nTo: desk@firm.test\nSubject: Notes\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nAttached.\n";
    for (const Case& c : cases) {
      const std::string where = std::string(c.file) + (typed ? " (person)" : " (term)");
      const fs::path input = tool.docs() / c.file;
      vault_test::spit(input, c.text);
      const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
      ASSERT_EQ(applied.code, 0) << where << ": " << applied.err;
      check(where, tool.docs() / "Redacted" / (input.stem().string() + ".redacted.md"), c.present);
      mail +=
          "--BB\nContent-Type: text/markdown; charset=utf-8\nContent-Transfer-Encoding: 8bit\n"
          "Content-Disposition: attachment; filename=\"" +
          std::string(c.file) + "\"\n\n" + c.text;
    }
    // The same texts as attachments of one message, taken out of the output by Python's e-mail package.
    const fs::path message = tool.docs() / "notes.eml";
    vault_test::spit(message, mail + "--BB--\n");
    const Ran applied = tool.run({"apply", message.string(), "--matter", m, "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << applied.err;
    const fs::path taken = tool.docs() / "taken";
    fs::create_directories(taken);
    output_of(
        "/usr/bin/python3 -c 'import email, os, sys\nm = email.message_from_binary_file(open(sys.argv[1], "
        "\"rb\"))\nfor p in m.walk():\n    if p.get_filename(): open(os.path.join(sys.argv[2], "
        "p.get_filename()), \"wb\").write(p.get_payload(decode=True))' '" +
        (tool.docs() / "Redacted" / "notes.redacted.eml").string() + "' '" + taken.string() + "'");
    for (const Case& c : cases)
      check(std::string(c.file) + " in a message" + (typed ? " (person)" : " (term)"), taken / c.file,
            c.present);
  }
}

// A person held from an earlier file keeps his placeholder when a later Polish file names him only
// by a declined surname on the must-redact list.
TEST(CliDocuments, ADeclinedSurnameTakesTheHeldNamesPlaceholder) {
  Tool tool;
  const std::string m = tool.new_matter("Umowy");
  ASSERT_EQ(tool.run({"deny", "add", "Jan Nowak", "--type", "person", "--matter", m}).code, 0);
  vault_test::spit(tool.docs() / "first.txt", "Umowę podpisał Jan Nowak w Krakowie.\n");
  ASSERT_EQ(tool.run({"apply", (tool.docs() / "first.txt").string(), "--matter", m}).code, 0);
  const std::string first = vault_test::slurp(tool.docs() / "Redacted" / "first.redacted.txt");
  const std::size_t open = first.find('[');
  ASSERT_NE(open, std::string::npos) << first;
  const std::string placeholder = first.substr(open, first.find(']', open) + 1 - open);

  ASSERT_EQ(tool.run({"deny", "add", "Nowakowi", "--matter", m}).code, 0);
  vault_test::spit(tool.docs() / "second.txt", "Dziękujemy Panu Nowakowi za współpracę.\n");
  const Ran second = tool.run({"apply", (tool.docs() / "second.txt").string(), "--matter", m});
  ASSERT_EQ(second.code, 0) << second.err;
  const std::string text = read_as(tool.docs() / "Redacted" / "second.redacted.txt", "utf-8");
  EXPECT_EQ(text.find("Nowak"), std::string::npos) << text;
  EXPECT_NE(text.find(placeholder), std::string::npos) << placeholder << " in " << text;
}

TEST(CliDocuments, SelectionOfNineFindings) {
  Tool tool;
  const std::string m = tool.new_matter("Nine");
  std::string text;
  for (int i = 1; i <= 9; ++i) text += "Contact person" + std::to_string(i) + "@example.com today.\n";
  vault_test::spit(tool.docs() / "nine.txt", text);
  const Ran detected = tool.run({"detect", (tool.docs() / "nine.txt").string(), "--matter", m, "--json"});
  ASSERT_EQ(cli::Json::parse(detected.out)["detections"].size(), 9u) << detected.out;
  const Ran r =
      tool.run({"apply", (tool.docs() / "nine.txt").string(), "--matter", m, "--select", " 3, 1,3,,7"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n9 hits, 3 ticked, 3 replaced, "), std::string::npos) << r.out;
  const std::string redacted = vault_test::slurp(tool.docs() / "Redacted" / "nine.redacted.txt");
  for (int i = 1; i <= 9; ++i) {
    const bool picked = i == 2 || i == 4 || i == 8;  // indexes 1, 3 and 7
    EXPECT_EQ(redacted.find("person" + std::to_string(i) + "@") == std::string::npos, picked) << i;
  }
}

// Another holder of the matter's lock (the window, a batch): apply says so, waits, then finishes.
TEST(CliDocuments, ApplyWaitsForTheMattersLock) {
  Tool tool;
  const std::string m = tool.new_matter("Busy");
  const fs::path file = tool.docs() / "a.txt";
  vault_test::spit(file, "Please write to jane.roe@example.com before Friday.\n");
  const fs::path lock = tool.data() / "vault" / (m + ".lock");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Released once the waiting line is out (or after a minute, so a fault cannot hang the test).
  const fs::path err = tool.stderr_file();
  std::thread release([fd, err] {
    for (int i = 0; i < 600 && vault_test::slurp(err).find("waiting") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  const Ran r = tool.run({"apply", file.string(), "--matter", m, "--json"});
  release.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "matter " + m +
                " is being written elsewhere (the window, its batch queue or another command): waiting\n");
  EXPECT_EQ(cli::Json::parse(r.out)["ticked"], 1);
}

TEST(CliDocuments, ChangedDetectionRefusesTheFingerprint) {
  Tool tool;
  const std::string m = tool.new_matter("Changed");
  const fs::path file = tool.docs() / "a.txt";
  vault_test::spit(file, "Please write to jane.roe@example.com about Bluebell.\n");
  const std::string fp = fingerprint_of(tool, file, m);
  ASSERT_EQ(tool.run({"deny", "add", "Bluebell", "--matter", m}).code, 0);
  run_rows(
      tool,
      {{{"apply", file.string(), "--matter", m, "--fingerprint", fp},
        3,
        "",
        "Detection no longer reproduces what you reviewed (the rules, the must-redact list or the model's "
        "state changed, or another file of this matter was redacted in the meantime). Detect again before "
        "applying.\n"}},
      {});
  EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
}

TEST(CliDocuments, EveryFormatRoundTrips) {
  Tool tool;
  const std::string m = tool.new_matter("Formats");
  const fs::path dir = tool.docs();
  const std::string line = "Please write to jane.roe@example.com before Friday.";
  vault_test::spit(dir / "b.md", "# Note\n\n" + line + "\n");
  vault_test::spit(dir / "c.docx", documents::docx({"Note", line}));
  vault_test::spit(dir / "d.eml", documents::message(line + "\n"));
  for (const char* name : {"b.md", "c.docx", "d.eml"}) {
    const fs::path input = dir / name;
    const Ran applied = tool.run({"apply", input.string(), "--matter", m});
    ASSERT_EQ(applied.code, 0) << name << ": " << applied.err;
    const std::string output = applied.out.substr(0, applied.out.find('\n'));
    EXPECT_TRUE(output.starts_with((dir / "Redacted").string() + "/")) << output;
    const std::string report = applied.out.substr(applied.out.rfind("report: ") + 8);
    const Ran verified = tool.run({"verify", report.substr(0, report.size() - 1)});
    EXPECT_EQ(verified.code, 0) << name << ": " << verified.err;
    EXPECT_TRUE(verified.out.ends_with("output sha256 " + sha256_of(vault_test::slurp(output)) + "\n"));
    const std::string text = std::string(name) == "c.docx"
                                 ? output_of("unzip -p '" + output + "' word/document.xml")
                                 : vault_test::slurp(output);
    EXPECT_EQ(text.find("jane.roe"), std::string::npos) << name;
    if (std::string(name) == "d.eml") continue;  // messages are not refilled
    const Ran refilled = tool.run({"refill", output, "--matter", m});
    ASSERT_EQ(refilled.code, 0) << name << ": " << refilled.err;
    const std::string restored = refilled.out.substr(0, refilled.out.find('\n'));
    if (std::string(name) == "b.md")
      EXPECT_EQ(vault_test::slurp(restored), vault_test::slurp(input));
    else
      EXPECT_NE(output_of("unzip -p '" + restored + "' word/document.xml").find("jane.roe@example.com"),
                std::string::npos);
  }
}

// What tesseract reads on the first page of a PDF drawn at 150 dpi, without white space.
std::string tesseract_text(const fs::path& pdf, const fs::path& scratch) {
  const fs::path png = scratch / (pdf.stem().string() + "-page");
  output_of("pdftoppm -r 150 -f 1 -l 1 -singlefile -png '" + pdf.string() + "' '" + png.string() + "'");
  std::string text =
      output_of("OMP_THREAD_LIMIT=1 tesseract '" + png.string() + ".png' stdout -l chi_sim+eng 2>/dev/null");
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; });
  return text;
}

// A PDF of one page a content stream, its font F1 the standard font `font`, written by qpdf as
// dir/name; an empty path when qpdf fails.
fs::path pdf_of_pages(const fs::path& dir, const std::string& name, const std::vector<std::string>& contents,
                      const std::string& media_box = "[0 0 300 100]", const std::string& font = "Helvetica") {
  std::string objects, kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::size_t page = 4 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects += std::to_string(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox " + media_box +
               " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1) +
               " 0 R >>\nendobj\n" + std::to_string(page + 1) + " 0 obj\n<< /Length " +
               std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] + "\nendstream\nendobj\n";
  }
  const std::string src =
      "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
      "/Kids [" +
      kids + "] /Count " + std::to_string(contents.size()) +
      " >>\nendobj\n3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /" + font + " >>\nendobj\n" + objects +
      "trailer\n<< /Root 1 0 R /Size " + std::to_string(4 + 2 * contents.size()) + " >>\n%%EOF\n";
  const fs::path raw = dir / (name + ".src"), out = dir / name;
  vault_test::spit(raw, src);
  const int rc = std::system(
      ("qpdf '" + raw.string() + "' '" + out.string() + "' >/dev/null 2>&1; test -s '" + out.string() + "'")
          .c_str());
  fs::remove(raw);
  return rc == 0 ? out : fs::path();
}

// A scanned page (an image of printed text, no text layer) through `apply`: the OCR models the build
// tree finds read it, and the must-redact values are gone from the output page as tesseract reads it,
// while the rest of the page still reads.
TEST(CliDocuments, ScannedPageThroughApply) {
  Tool tool;
  const std::string m = tool.new_matter("Scans");
  const fs::path scan = tool.docs() / "scan.pdf";
  ASSERT_EQ(test_support::run_python(
                fs::path(ZR_SOURCE_ROOT) / "ocr/tests/support/ocr_models.py",
                {"scan", scan.string(), "1240", "900", "text:100,100,40,Service agreement",
                 "text:100,200,40,Client: Anna Berg", "text:100,300,40,甲方：北京华信科技有限公司",
                 "text:100,400,40,Signed in Shanghai"}),
            "");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", m}).code, 0);
  ASSERT_EQ(tool.run({"deny", "add", "北京华信科技有限公司", "--type", "org", "--matter", m}).code, 0);
  const std::string before = tesseract_text(scan, tool.docs());
  for (const char* value : {"AnnaBerg", "华信科技"})
    ASSERT_NE(before.find(value), std::string::npos) << before;

  const Ran applied = tool.run({"apply", scan.string(), "--matter", m});
  ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
  const fs::path output = applied.out.substr(0, applied.out.find('\n'));
  ASSERT_TRUE(fs::is_regular_file(output)) << applied.out;
  const std::string after = tesseract_text(output, tool.docs());
  for (const char* value : {"Anna", "Berg", "华信", "科技"})
    EXPECT_EQ(after.find(value), std::string::npos) << after;
  for (const char* kept : {"Serviceagreement", "Shanghai"})
    EXPECT_NE(after.find(kept), std::string::npos) << after;
  const std::string layer = output_of("pdftotext '" + output.string() + "' -");
  for (const char* value : {"Anna", "Berg", "华信"}) EXPECT_EQ(layer.find(value), std::string::npos) << layer;
}

// Values that a narrow table cell and a narrow paragraph cut with no hyphen, an e-mail address in its
// local part and an IBAN in its digits: each is detected whole, and no part of it can be read in the
// output, neither by pdftotext nor in any raw stream nor by tesseract on the rendered page.
TEST(CliDocuments, ValuesCutByANarrowColumnAreRemovedWhole) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const std::string m = tool.new_matter("Wraps");
  const fs::path dir = tool.docs();
  // Courier 10 is 6 points a character: both columns are 15 characters wide and filled to their edge.
  auto lines = [](int y, const std::vector<std::string>& texts) {
    std::string out = "BT /F1 10 Tf 12 TL 20 " + std::to_string(y) + " Td";
    for (const std::string& t : texts) out += " (" + t + ") Tj T*";
    return out + " ET";
  };
  const std::string content =
      "0.5 w 18 196 94 52 re S 112 196 70 52 re S " +
      lines(236, {"Write to rosamu", "nd_f69@fabrikam", "-trust.co.uk by", "Friday."}) + " " +
      "BT /F1 10 Tf 116 236 Td (Status: open) Tj ET " +
      lines(120, {"Pay to IBAN GB2", "9NWBK6016133192", "6819 before the", "end of March."});
  const fs::path input = pdf_of_pages(dir, "cells.pdf", {content}, "[0 0 220 280]", "Courier");
  ASSERT_FALSE(input.empty());

  const Ran detected = tool.run({"detect", input.string(), "--matter", m});
  ASSERT_EQ(detected.code, 0) << detected.err;
  for (const char* value : {"rosamund_f69@fabrikam-trust.co.uk", "GB29NWBK60161331926819"})
    EXPECT_NE(detected.out.find(value), std::string::npos) << detected.out;

  const Ran applied = tool.run({"apply", input.string(), "--matter", m, "--ticks", "all"});
  ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
  const fs::path output = applied.out.substr(0, applied.out.find('\n'));
  ASSERT_TRUE(fs::is_regular_file(output)) << applied.out;
  // (the last group alone could be a number of the file's own structure)
  const std::vector<std::string> parts = {"rosamu",   "nd_f69", "fabrikam",
                                          "trust.co", "GB2",    "9NWBK6016133192"};
  std::string layer = output_of("pdftotext '" + output.string() + "' -");
  std::erase_if(layer, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; });
  for (const std::string& part : parts)
    EXPECT_EQ(layer.find(part), std::string::npos) << part << " in " << layer;
  EXPECT_EQ(layer.find("6819"), std::string::npos) << layer;
  for (const char* kept : {"Writeto", "byFriday.", "Status:open", "PaytoIBAN", "beforetheendofMarch."})
    EXPECT_NE(layer.find(kept), std::string::npos) << kept << " in " << layer;
  const fs::path qdf = dir / "out.qdf";
  ASSERT_EQ(std::system(("qpdf --qdf --object-streams=disable '" + output.string() + "' '" + qdf.string() +
                         "' >/dev/null 2>&1; test -s '" + qdf.string() + "'")
                            .c_str()),
            0);
  const std::string raw = vault_test::slurp(qdf);
  for (const std::string& part : parts)
    EXPECT_EQ(raw.find(part), std::string::npos) << part << " in a raw stream";
  const std::string seen = tesseract_text(output, dir);
  for (const std::string& part : parts)
    EXPECT_EQ(seen.find(part), std::string::npos) << part << " in " << seen;
  EXPECT_NE(seen.find("Friday"), std::string::npos) << seen;
}

// A long PDF reports its pages on standard error while it is read, one line a tenth; a short one
// prints nothing there.
TEST(CliDocuments, LongPdfsReportTheirPagesWhileRead) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const std::string m = tool.new_matter("Pages");
  const fs::path dir = tool.docs();
  auto pdf_of = [&](int pages) {
    std::vector<std::string> contents;
    for (int i = 1; i <= pages; ++i)
      contents.push_back("BT /F1 11 Tf 20 50 Td (Page " + std::to_string(i) + " of the terms) Tj ET");
    const fs::path out = pdf_of_pages(dir, std::to_string(pages) + ".pdf", contents);
    EXPECT_FALSE(out.empty());
    return out;
  };
  const Ran shorter = tool.run({"detect", pdf_of(99).string(), "--matter", m});
  EXPECT_EQ(shorter.code, 0) << shorter.err;
  EXPECT_EQ(shorter.err, "");
  const Ran longer = tool.run({"detect", pdf_of(100).string(), "--matter", m});
  EXPECT_EQ(longer.code, 0) << longer.err;
  std::string want;
  for (int tenth = 1; tenth <= 10; ++tenth) want += "read: page " + std::to_string(tenth * 10) + " of 100\n";
  EXPECT_EQ(longer.err, want);
}

TEST(CliDocuments, RefillRefusesPlaceholdersOfAnotherMatter) {
  Tool tool;
  const std::string mine = tool.new_matter("Mine");
  const std::string other = tool.new_matter("Other");
  const fs::path dir = tool.docs();
  std::string text;
  for (int i = 1; i <= 14; ++i) text += "Write to person" + std::to_string(i) + "@example.com today.\n";
  vault_test::spit(dir / "many.txt", text);
  ASSERT_EQ(tool.run({"apply", (dir / "many.txt").string(), "--matter", other, "--ticks", "all"}).code, 0);
  const fs::path redacted = dir / "Redacted" / "many.redacted.txt";
  const std::string written = vault_test::slurp(redacted);

  const Ran refused = tool.run({"refill", redacted.string(), "--matter", mine});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("This file holds substitute names this matter never gave out: "))
      << refused.err;
  EXPECT_NE(refused.err.find(" …(+2). It most likely comes from another matter"), std::string::npos)
      << refused.err;
  const std::size_t from = refused.err.find(": ") + 2;
  const std::string shown = refused.err.substr(from, refused.err.find(" …(+2)") - from);
  EXPECT_EQ(std::regex_replace(shown, std::regex("\\[[^\\]]+\\]"), "P"), "P, P, P, P, P, P, P, P, P, P, P, P")
      << shown;
  EXPECT_FALSE(fs::exists(dir / "Restored"));

  const Ran anyway = tool.run({"refill", redacted.string(), "--matter", mine, "--anyway"});
  ASSERT_EQ(anyway.code, 0) << anyway.err;
  EXPECT_EQ(vault_test::slurp(anyway.out.substr(0, anyway.out.find('\n'))), written);
  EXPECT_NE(anyway.out.find("\n0 replaced, 0 distinct names\n"), std::string::npos) << anyway.out;
}

// The last line of a run's standard output that names a file: the refilled copy's path.
std::string restored_of(const Ran& ran) { return ran.out.substr(0, ran.out.find('\n')); }

// A known placeholder is put back only where it stands as a placeholder: A公司 inside VISA公司 or
// DATA公司, and 电话甲 before a numeral, are the writer's own text. The refill put the firm's name into
// VISA公司, exit 0, nothing said. Also in a file's name, across a hard wrap of Chinese text, and in a
// Word file python-docx wrote with the runs split inside VISA.
TEST(CliDocuments, RefillPutsPlaceholdersBackOnlyWhereTheyStand) {
  Tool tool;
  ASSERT_EQ(tool.run({"matter", "new", "Zh", "--style", "judgment"}).code, 0);
  ASSERT_EQ(tool.run({"deny", "add", "张伟", "--matter", "Zh", "--type", "person"}).code, 0);
  const fs::path dir = tool.docs();
  vault_test::spit(dir / "zh.txt", "北京星辰科技有限公司应向张伟付款，联系电话13800138000。\n");
  ASSERT_EQ(tool.run({"apply", (dir / "zh.txt").string(), "--matter", "Zh", "--ticks", "all"}).code, 0);
  ASSERT_EQ(vault_test::slurp(dir / "Redacted" / "zh.redacted.txt"),
            "A公司应向张某甲付款，联系电话电话甲。\n");

  const struct {
    std::string name, text, restored_name, restored;
  } cases[] = {
      {"VISA公司与A公司.txt",
       "本案与VISA公司无关；A公司应向张某甲付款。DATA公司的电话甲5号分机不是电话甲，1A公司亦然。\n",
       "VISA公司与北京星辰科技有限公司.refilled.txt",
       "本案与VISA公司无关；北京星辰科技有限公司应向张伟付款。DATA公司的电话甲5号分机不是13800138000，"
       "1A公司亦然。\n"},
      // a hard wrap between Han characters reads as nothing; the break stays after the value
      {"wrapped.txt", "本案与VISA公司无关；A公\n司应向张某\n甲付款。电话\n甲5号。\n", "wrapped.refilled.txt",
       "本案与VISA公司无关；北京星辰科技有限公司\n应向张伟\n付款。电话\n甲5号。\n"},
  };
  for (const auto& c : cases) {
    vault_test::spit(dir / c.name, c.text);
    const Ran r = tool.run({"refill", (dir / c.name).string(), "--matter", "Zh"});
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(restored_of(r), (dir / "Restored" / c.restored_name).string());
    EXPECT_EQ(vault_test::slurp(dir / "Restored" / c.restored_name), c.restored) << c.name;
  }

  constexpr std::string_view DOCX = R"py(import sys, docx
if sys.argv[1] == "write":
    d = docx.Document()
    p = d.add_paragraph("本案与VIS")
    p.add_run("A公司无关；").bold = True
    p.add_run("A公司应向张某甲付款。")
    d.add_paragraph("DATA公司的电话甲5号分机不是电话甲。")
    d.save(sys.argv[2])
else:
    sys.stdout.write("\n".join(p.text for p in docx.Document(sys.argv[2]).paragraphs))
)py";
  const auto python = [&](const std::string& mode, const fs::path& path) {
    return cli_test::run_exe("/usr/bin/python3", {"-c", std::string(DOCX), mode, path.string()},
                             {{"PYTHONUTF8", "1"}}, dir);
  };
  ASSERT_EQ(python("write", dir / "edited.docx").code, 0);
  const Ran r = tool.run({"refill", (dir / "edited.docx").string(), "--matter", "Zh"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Ran read = python("read", restored_of(r));
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(
      read.out,
      "本案与VISA公司无关；北京星辰科技有限公司应向张伟付款。\nDATA公司的电话甲5号分机不是13800138000。");
}

// A placeholder the writer broke is put back: a mail client's wrap of a quoted reply (Python's email
// package, "> " and "> > " quote marks, CRLF), inline tags in hand-written HTML (read back with
// html5lib), a quoted Markdown paragraph (read back with python-markdown). The break, quote marks and
// tags stay after the value. One of another matter broken the same way is named and refused unless
// --anyway, which leaves it as it stands. Each was left as it stood, exit 0, with no word of it.
TEST(CliDocuments, RefillPutsBackPlaceholdersTheWriterBroke) {
  Tool tool;
  const std::string m = tool.new_matter("En");
  ASSERT_EQ(tool.run({"deny", "add", "John Smith", "Mary Jones", "--matter", m, "--type", "person"}).code, 0);
  const fs::path dir = tool.docs();
  vault_test::spit(
      dir / "en.txt",
      "Please call John Smith on +44 20 7946 0958 or write to mary.jones@example.com; Mary Jones "
      "will answer.\n");
  ASSERT_EQ(tool.run({"apply", (dir / "en.txt").string(), "--matter", m, "--ticks", "all"}).code, 0);
  const fs::path redacted = dir / "Redacted" / "en.redacted.txt";
  ASSERT_EQ(vault_test::slurp(redacted),
            "Please call [Person A] on [Phone A] or write to [Email A]; [Person B] will answer.\n");

  constexpr std::string_view REPLY = R"py(import sys, textwrap, email
from email import policy
from email.message import EmailMessage
quoted = open(sys.argv[1], encoding="utf-8").read().strip()
lines = textwrap.wrap(quoted, width=35, initial_indent="> ", subsequent_indent="> ")
lines += textwrap.wrap(quoted, width=37, initial_indent="> > ", subsequent_indent="> > ")
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = "desk@firm.test", "clerk@firm.test", "Re: call"
msg.set_content("I will call [Person A] today.\n\nOn Monday you wrote:\n" + "\n".join(lines) + "\n")
part = email.message_from_bytes(msg.as_bytes(policy=policy.SMTP), policy=policy.default).get_body(("plain",))
open(sys.argv[2], "wb").write(part.get_payload(decode=True))
)py";
  ASSERT_EQ(
      cli_test::run_exe("/usr/bin/python3",
                        {"-c", std::string(REPLY), redacted.string(), (dir / "reply.txt").string()}, {}, dir)
          .code,
      0);
  ASSERT_EQ(
      vault_test::slurp(dir / "reply.txt"),
      "I will call [Person A] today.\r\n\r\nOn Monday you wrote:\r\n> Please call [Person A] on "
      "[Phone\r\n> A] or write to [Email A]; [Person\r\n> B] will answer.\r\n> > Please call [Person A] "
      "on [Phone\r\n> > A] or write to [Email A]; [Person\r\n> > B] will answer.\r\n");
  Ran r = tool.run({"refill", (dir / "reply.txt").string(), "--matter", m});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n9 replaced, 4 distinct names"), std::string::npos) << r.out;
  EXPECT_EQ(
      vault_test::slurp(restored_of(r)),
      "I will call John Smith today.\r\n\r\nOn Monday you wrote:\r\n> Please call John Smith on +44 20 "
      "7946 0958\r\n>  or write to mary.jones@example.com; Mary Jones\r\n>  will answer.\r\n> > Please "
      "call John Smith on +44 20 7946 0958\r\n> >  or write to mary.jones@example.com; Mary Jones\r\n> >  "
      "will answer.\r\n");

  vault_test::spit(dir / "answer.html",
                   "<!DOCTYPE html>\n<html><body><p>Counsel for <b>[Person</b> B] called <span "
                   "style=\"color:red\">[Phone</span>\n<span>A]</span>; write to <a "
                   "href=\"mailto:x\">[Email<br>A]</a>.</p></body></html>\n");
  r = tool.run({"refill", (dir / "answer.html").string(), "--matter", m});
  ASSERT_EQ(r.code, 0) << r.err;
  constexpr std::string_view HTML = R"py(import sys, html5lib
tree = html5lib.parse(open(sys.argv[1], "rb").read(), namespaceHTMLElements=False)
p = tree.find(".//p")
print("".join(p.itertext()))
print("|".join((e.tag + "=" + "".join(e.itertext())) for e in p))
)py";
  Ran read = cli_test::run_exe("/usr/bin/python3", {"-c", std::string(HTML), restored_of(r)}, {}, dir);
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out,
            "Counsel for Mary Jones called +44 20 7946 0958\n; write to mary.jones@example.com.\n"
            "b=Mary Jones|span=+44 20 7946 0958|span=|a=mary.jones@example.com\n");

  vault_test::spit(dir / "answer.md", "> Counsel for [Person\n> B] asked\n> that [Person A] be heard.\n");
  r = tool.run({"refill", (dir / "answer.md").string(), "--matter", m});
  ASSERT_EQ(r.code, 0) << r.err;
  constexpr std::string_view MARKDOWN = R"py(import sys, markdown, re
html = markdown.markdown(open(sys.argv[1], encoding="utf-8").read())
sys.stdout.write(" ".join(re.sub(r"<[^>]+>", " ", html).split()))
)py";
  read = cli_test::run_exe("/usr/bin/python3", {"-c", std::string(MARKDOWN), restored_of(r)}, {}, dir);
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "Counsel for Mary Jones asked that John Smith be heard.");

  const std::string foreign = "From [Nobody\n> Q] and [Person\n> A].\n";
  vault_test::spit(dir / "foreign.txt", foreign);
  r = tool.run({"refill", (dir / "foreign.txt").string(), "--matter", m});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.err.starts_with("This file holds substitute names this matter never gave out: [Nobody Q]. "))
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "Restored" / "foreign.refilled.txt"));
  r = tool.run({"refill", (dir / "foreign.txt").string(), "--matter", m, "--anyway"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vault_test::slurp(restored_of(r)), "From [Nobody\n> Q] and John Smith\n> .\n");
}

TEST(CliDocuments, VerifyRefusesChangedUnsignedAndForeignFiles) {
  Tool tool;
  const std::string m = tool.new_matter("Reports");
  const fs::path dir = tool.docs();
  vault_test::spit(dir / "a.txt", "Please write to jane.roe@example.com before Friday.\n");
  ASSERT_EQ(tool.run({"apply", (dir / "a.txt").string(), "--matter", m}).code, 0);
  const fs::path report = dir / "Redacted" / "Reports" / "a.redacted.txt.report.json";
  auto value = cli::Json::parse(vault_test::slurp(report));
  const std::string digest = value["output"]["sha256"];
  value["replaced"] = value["replaced"].get<std::uint64_t>() + 1;
  vault_test::spit(dir / "changed.json", value.dump(2));
  value["replaced"] = value["replaced"].get<std::uint64_t>() - 1;
  value["signature"] = nullptr;
  vault_test::spit(dir / "unsigned.json", value.dump(2));

  const std::map<std::string, std::string> vars = {{"DIR", dir.string()}, {"SHA", digest}};
  run_rows(tool,
           {
               // Copies beside the documents, away from the output they name: both are said.
               {{"verify", "{DIR}/changed.json"},
                5,
                "invalid: 签名与报告内容不符（报告可能被修改过）\noutput sha256 {SHA}\n"
                "the output this report names is not beside it: {DIR}/a.redacted.txt\n",
                "report invalid\n"},
               {{"verify", "{DIR}/unsigned.json"},
                5,
                "unsigned: The report is unsigned\noutput sha256 {SHA}\n"
                "the output this report names is not beside it: {DIR}/a.redacted.txt\n",
                "report unsigned\n"},
               {{"verify", "{DIR}/unsigned.json", "--lang", "fr"},
                5,
                "unsigned: Le rapport n'est pas signé\noutput sha256 {SHA}\n"
                "la sortie que nomme ce rapport n'est pas à côté de lui : {DIR}/a.redacted.txt\n",
                "report unsigned\n"},
               {{"verify", "{DIR}/unsigned.json", "--json"},
                5,
                "re:\\{\\n  \"appVersion\": \"0\\.5\\.1\",\\n  \"createdUnix\": \\d+,\\n  "
                "\"detail\": \"The report is unsigned\",\\n  \"output\": \"{DIR}/a\\.redacted\\.txt\",\\n  "
                "\"outputSha256\": \"{SHA}\",\\n  \"outputState\": \"missing\",\\n  \"status\": "
                "\"unsigned\"\\n\\}\\n",
                "report unsigned\n"},
               {{"verify", "{DIR}/a.txt"}, 5, "", "re:Not a valid report file: .+\\n"},
               {{"verify", "{DIR}/a.txt", "--json"}, 5, "", "re:Not a valid report file: .+\\n"},
               {{"verify", "{DIR}/none.json"}, 2, "", "no such file: {DIR}/none.json\n"},
           },
           vars);
}

// A FIFO or a device given as the file is refused before it is opened (opening a FIFO would wait
// for a writer forever).
TEST(CliDocuments, InputsThatAreNotRegularFilesAreRefused) {
  Tool tool;
  const std::string m = tool.new_matter("Pipes");
  const fs::path fifo = tool.docs() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::map<std::string, std::string> vars = {{"FIFO", fifo.string()}, {"M", m}};
  run_rows(tool,
           {
               {{"apply", "{FIFO}", "--matter", "{M}"}, 2, "", "not a regular file: {FIFO}\n"},
               {{"detect", "{FIFO}", "--matter", "{M}"}, 2, "", "not a regular file: {FIFO}\n"},
               {{"refill", "{FIFO}", "--matter", "{M}"}, 2, "", "not a regular file: {FIFO}\n"},
               {{"verify", "{FIFO}"}, 2, "", "not a regular file: {FIFO}\n"},
               {{"verify", "/dev/null"}, 2, "", "not a regular file: /dev/null\n"},
           },
           vars);
}

// A hidden-content finding left in the output (here an attachment of a type that is not read) is
// counted in the summary line and named on standard error by its kind and place, never its content.
TEST(CliDocuments, UnfixedRisksAreNamedAfterTheSummary) {
  Tool tool;
  const std::string m = tool.new_matter("Risks");
  const fs::path input = tool.docs() / "mail.eml";
  vault_test::spit(input, documents::message("Please write to jane.roe@example.com before Friday.\n",
                                             {{"secret plan.bin", "application/octet-stream", "opaque"}}));
  const Ran applied = tool.run({"apply", input.string(), "--matter", m});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_NE(applied.out.find(" hidden items cleaned, 1 risks not fixed\nreport: "), std::string::npos)
      << applied.out;
  EXPECT_EQ(applied.err, "Not fixed: embedded object (attachment 1)\n");
  const Ran json = tool.run({"apply", input.string(), "--matter", m, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(cli::Json::parse(json.out)["risksNotFixed"], 1);
  const Ran french = tool.run({"apply", input.string(), "--matter", m, "--lang", "fr"});
  EXPECT_EQ(french.err, "Non corrigé : objet incorporé (attachment 1)\n");
}

TEST(CliStatus, SevenLinesTheModelNoteAndABrokenSettingsFile) {
  Tool tool;
  const std::string d = tool.data().string();
  const fs::path bin = fs::path(ZR_REDACT_EXE).parent_path();
  std::string roots = bin.string();
  if (const fs::path res = bin.parent_path() / "share" / std::string(host::APP_ID); fs::is_directory(res))
    roots += " ; " + res.string();
  roots += " ; " + d;
  const std::map<std::string, std::string> vars = {{"D", d}, {"ROOTS", roots}};
  run_rows(tool,
           {
               {{"status"},
                0,
                "re:version 0\\.5\\.1, rules 0\\.22\\.0 \\(built_in, 69 rules\\)\\ndata: {D}\\nconfig: "
                "{D}\\nroots: "
                "{ROOTS}\\nner: None \\(none\\)\\npdfium: (Auto /.+|None \\(none\\))\\nocr: (Auto /.+|None "
                "\\(none\\))\\nner note: No entity model was found \\(none is shipped with the app\\), so "
                "Latin-script names .+ holding tokenizer\\.json and onnx/model\\.onnx .+ at: "
                "{D}/models/gliner-x-base\\n",
                ""},
           },
           vars);
  const auto json = cli::Json::parse(tool.run({"status", "--json"}).out);
  EXPECT_EQ(json["ner"]["source"], "None");
  EXPECT_TRUE(json["ner"]["modelFile"].is_null());
  EXPECT_EQ(json["ner"]["defaultModelDir"], d + "/models/gliner-x-base");
  EXPECT_NE(json["ner"]["note"].get<std::string>().find(d + "/models/gliner-x-base"), std::string::npos);
  EXPECT_TRUE(json["ocr"]["note"].is_null());
  EXPECT_EQ(json["ruleCount"], 69);
  EXPECT_EQ(json["roots"].back(), d);
  vault_test::spit(tool.data() / "settings.json", "{");
  const Ran broken = tool.run({"status"});
  EXPECT_EQ(broken.code, 2);
  EXPECT_EQ(broken.out, "");
}

// An entity-model folder holding only tokenizer.json: the note names the model file, any one of the
// three, as missing, and not the tokenizer.
TEST(CliStatus, TheModelNoteNamesOnlyWhatTheFolderLacks) {
  Tool tool;
  const fs::path model = tool.docs() / "gliner";
  fs::create_directories(model);
  vault_test::spit(model / "tokenizer.json", "{}");
  cli_test::Env env = tool.env();
  env["ZORERADI_NER_MODEL_DIR"] = model.string();
  const Ran r = cli_test::run_program({"--data-dir", tool.data().string(), "status"}, env, tool.docs());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nner note: The model folder is missing files it needs (one of onnx/model.onnx, "
                       "onnx/model_f16_weights.onnx or onnx/model_quantized.onnx); detection will fail: " +
                       model.string() + "\n"),
            std::string::npos)
      << r.out;
  const auto json = cli::Json::parse(
      cli_test::run_program({"--data-dir", tool.data().string(), "status", "--json"}, env, tool.docs()).out);
  EXPECT_EQ(json["ner"]["note"].get<std::string>().find("tokenizer"), std::string::npos)
      << json["ner"]["note"];
}

TEST(CliRules, ShowImportAndOverlay) {
  Tool tool;
  const fs::path dir = tool.docs();
  vault_test::spit(dir / "rules.json", "{}");
  const std::map<std::string, std::string> vars = {{"DIR", dir.string()}};
  run_rows(
      tool,
      {
          {{"rules"}, 0, "0.22.0 (built_in, 69 rules)\noverlay: none\n", ""},
          {{"rules", "import", "{DIR}"}, 2, "", "no such file: {DIR}\n"},
          {{"rules", "import"}, 1, "", "rules import <rules.json>\n", true},
          {{"rules", "import", "{DIR}/rules.json"},
           5,
           "",
           "re:The rule pack's signature file is missing \\(it belongs beside rules\\.json\\): .+\\n"},
          {{"rules", "import", "{DIR}/rules.json", "--json"},
           5,
           "",
           "re:The rule pack's signature file is missing \\(it belongs beside rules\\.json\\): .+\\n"},
          {{"rules", "overlay"}, 0, "overlay: none\n", ""},
          {{"rules", "overlay", "--json"}, 0, "null\n", ""},
          {{"rules", "overlay", "remove"}, 0, "overlay removed\n", ""},
          {{"rules", "overlay", "list"},
           1,
           "",
           "rules overlay: unknown action \"list\" (import | remove)\n",
           true},
          {{"rules", "overlay", "import", "{DIR}"}, 2, "", "no such file: {DIR}\n"},
          {{"rules", "bogus"}, 1, "", "rules: unknown action \"bogus\" (import | reset | overlay)\n", true},
          {{"rules", "reset"}, 0, "built-in 0.22.0 (69 rules)\n", ""},
      },
      vars);
  EXPECT_FALSE(fs::exists(tool.data() / "rules" / "rules.json"));
  const auto json = cli::Json::parse(tool.run({"rules", "--json"}).out);
  EXPECT_EQ(json["source"], "built_in");
  EXPECT_TRUE(json["importedPath"].is_null());
  EXPECT_TRUE(json["overlay"].is_null());
}

// The README's main-job command: the sample letter redacted, verified and shown; none of its values
// may reach the output.
TEST(RedactSample, ScriptRedactsTheLetter) {
  const std::string root = ZR_SOURCE_ROOT;
  const std::string out = output_of("ZORERADI_REDACT='" + std::string(ZR_REDACT_EXE) + "' '" + root +
                                    "/scripts/redact-sample' 2>&1; echo \"exit $?\"");
  EXPECT_TRUE(out.ends_with("exit 0\n")) << out;
  for (const char* command :
       {"$ zoreradi-redact matter new ", "$ zoreradi-redact apply ", "$ zoreradi-redact verify "})
    EXPECT_NE(out.find(command), std::string::npos) << command << "\n" << out;
  EXPECT_NE(out.find("\nvalid: "), std::string::npos) << out;
  EXPECT_NE(out.find("\noutput: "), std::string::npos) << out;
  EXPECT_NE(out.find("Dear "), std::string::npos) << out;
  for (const char* value : {"Pemberton", "Jonathan", "jonathan.pemberton@example.com", "example.com",
                            "7946 0958", "GB82", "5698 7654", "12 March 2024"})
    EXPECT_EQ(out.find(value), std::string::npos) << value << "\n" << out;
}

}  // namespace

namespace {

// A one-page PDF showing only an image, as a scan without a text layer does (made by qpdf).
std::string image_only_pdf(const fs::path& scratch) {
  const std::string data(4, '\x80');
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 4 >>\nstream\n" +
      data + "\nendstream";
  const std::string content = "q 100 0 0 80 50 10 cm /Im1 Do Q";
  const std::string src =
      "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] "
      "/Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << "
      "/XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>\nendobj\n4 0 obj\n" +
      image + "\nendobj\n5 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
      "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R /Size 6 >>\n%%EOF\n";
  vault_test::spit(scratch / "src.pdf", src);
  const int rc = std::system(
      ("qpdf " + (scratch / "src.pdf").string() + " " + (scratch / "scan.pdf").string() + " >/dev/null 2>&1")
          .c_str());
  if (rc == -1 || !WIFEXITED(rc) || (WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 3)) return {};
  return vault_test::slurp(scratch / "scan.pdf");
}

}  // namespace

// Without OCR, apply refuses a PDF whose image it could not read, naming the page; with
// --keep-unread-images it writes it and says so after the summary.
TEST(CliDocuments, UnreadImagesAreRefusedUnlessKept) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] != "None") GTEST_SKIP() << "OCR models found: the image is read";
  const std::string m = tool.new_matter("Scans");
  const fs::path dir = tool.docs();
  const std::string pdf = image_only_pdf(dir);
  ASSERT_FALSE(pdf.empty());
  vault_test::spit(dir / "scan.pdf", pdf);
  fs::remove(dir / "src.pdf");

  const Ran refused = tool.run({"apply", (dir / "scan.pdf").string(), "--matter", m});
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_EQ(refused.err,
            "Page(s) 1 hold images whose text could not be read (a scan, or an image under the page's text): "
            "OCR is needed to check that text, so the output was refused. Install the OCR models, or ask for "
            "these images to be kept as they are (command line: --keep-unread-images).\n");
  EXPECT_FALSE(fs::exists(dir / "Redacted"));

  const Ran kept = tool.run({"apply", (dir / "scan.pdf").string(), "--matter", m, "--keep-unread-images"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(
      kept.out.ends_with("\nImages kept as they are, as asked, without reading their text (no OCR); "
                         "that text was not checked: page(s) 1\n"))
      << kept.out;
  EXPECT_TRUE(fs::exists(dir / "Redacted" / "scan.redacted.pdf"));
}

// Models that resolve but do not load: OCR models (empty, or files of random bytes) and the runtime
// under them load when the first scanned page is read, and end detect and apply of that PDF with exit
// 4 and the model's message as the first line of standard error, nothing written; a PDF with a text
// layer is redacted with exit 0. An entity model of random bytes ends a text's detection alike.
TEST(CliDocuments, ModelsThatDoNotLoadEndWithTheirExitCodeAndMessage) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const std::string m = tool.new_matter("Broken models");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", m}).code, 0);
  const fs::path dir = tool.docs();
  const auto noise = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::string bytes(512, '\0');
    EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())), 1);
    vault_test::spit(file, bytes);
  };
  fs::create_directories(dir / "empty");
  for (const char* f : {"det/inference.onnx", "det/inference.yml", "rec/inference.onnx", "rec/inference.yml"})
    noise(dir / "noise" / f);
  for (const char* f : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx"}) noise(dir / "flat" / f);
  noise(dir / "runtime" / "libonnxruntime.so.1");
  noise(dir / "gliner" / "tokenizer.json");
  noise(dir / "gliner" / "onnx" / "model.onnx");

  ASSERT_FALSE(
      pdf_of_pages(dir, "text.pdf", {"BT /F1 12 Tf 20 50 Td (Client: Anna Berg, Oslo) Tj ET"}).empty());
  const std::string scan = image_only_pdf(dir);
  ASSERT_FALSE(scan.empty());
  vault_test::spit(dir / "scan.pdf", scan);
  vault_test::spit(dir / "letter.txt", "Client: Anna Berg, Oslo.\n");

  const std::string ocr = "The scanned-page OCR model failed to load; ";
  const std::string ner = "The recognition model failed to load; ";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string settings;  // settings.json, or none
    std::vector<std::string> args;
    int code;
    std::string first_line;  // what standard error's first line begins with
  };
  const Case cases[] = {
      {"empty OCR folder, detect", {{"ZORERADI_OCR_MODEL_DIR", "empty"}}, "", {"detect", "scan.pdf"}, 4, ocr},
      {"empty OCR folder, apply", {{"ZORERADI_OCR_MODEL_DIR", "empty"}}, "", {"apply", "scan.pdf"}, 4, ocr},
      {"OCR noise, detect", {{"ZORERADI_OCR_MODEL_DIR", "noise"}}, "", {"detect", "scan.pdf"}, 4, ocr},
      {"OCR noise, apply", {{"ZORERADI_OCR_MODEL_DIR", "noise"}}, "", {"apply", "scan.pdf"}, 4, ocr},
      {"OCR noise, apply --json",
       {{"ZORERADI_OCR_MODEL_DIR", "noise"}},
       "",
       {"apply", "scan.pdf", "--json"},
       4,
       ocr},
      {"OCR noise, a text layer", {{"ZORERADI_OCR_MODEL_DIR", "noise"}}, "", {"apply", "text.pdf"}, 0, ""},
      {"OCR models of noise, detect",
       {{"ZORERADI_OCR_MODEL_DIR", "flat"}},
       "",
       {"detect", "scan.pdf"},
       4,
       ocr},
      {"OCR models of noise, apply", {{"ZORERADI_OCR_MODEL_DIR", "flat"}}, "", {"apply", "scan.pdf"}, 4, ocr},
      {"runtime noise, apply",
       {{"ZORERADI_OCR_MODEL_DIR", "flat"}},
       R"({"ner_ort_dylib": "{RUNTIME}"})",
       {"apply", "scan.pdf"},
       4,
       ocr},
      {"entity model noise, detect",
       {{"ZORERADI_NER_MODEL_DIR", "gliner"}},
       "",
       {"detect", "letter.txt"},
       4,
       ner},
  };
  for (const Case& c : cases) {
    cli_test::Env env = tool.env();
    for (const auto& [name, folder] : c.env) env[name] = (dir / folder).string();
    fs::remove(tool.data() / "settings.json");
    if (!c.settings.empty())
      vault_test::spit(tool.data() / "settings.json",
                       fill(c.settings, {{"RUNTIME", (dir / "runtime" / "libonnxruntime.so.1").string()}}));
    std::vector<std::string> args = {"--data-dir", tool.data().string()};
    for (const std::string& a : c.args)
      args.push_back(a.ends_with(".pdf") || a.ends_with(".txt") ? (dir / a).string() : a);
    args.insert(args.end(), {"--matter", m});
    fs::remove_all(dir / "Redacted");
    const Ran r = cli_test::run_program(args, env, dir);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
    if (c.code == 0) {
      const std::string layer =
          output_of("pdftotext '" + (dir / "Redacted" / "text.redacted.pdf").string() + "' -");
      EXPECT_EQ(layer.find("Berg"), std::string::npos) << c.name << ": " << layer;
      EXPECT_NE(layer.find("Oslo"), std::string::npos) << c.name << ": " << layer;
      continue;
    }
    EXPECT_TRUE(r.err.starts_with(c.first_line)) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "Redacted")) << c.name;
    if (c.args.back() == "--json") {
      const auto json = cli::Json::parse(r.out);
      EXPECT_EQ(json["code"], 4) << r.out;
      EXPECT_TRUE(json["error"].get<std::string>().starts_with(c.first_line)) << r.out;
    }
  }
}
