// Black-box tests of pictures that carry a value to redact: in their metadata (EXIF, XMP, comments,
// PNG text chunks, compressed or in UTF-16), in their pixels, in a package thumbnail, in a format the
// tool cannot read. Each picture is put into a Word file, attached to a message and shown in a
// message's HTML body, made with Pillow, zipfile and Python's email package (picture_oracle.py);
// every output is read back by the same script: every part at every depth as bytes, Pillow's reading
// of each picture's metadata and tesseract's reading of its pixels. A value must not survive, or the
// tool must say so: refuse, or name the picture as not fixed.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path ORACLE = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/picture_oracle.py";
const std::string VALUE = "Rosamund Pemberton";

zip_fixture::Run oracle(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", ORACLE.string()});
  return zip_fixture::run(args);
}

// What the tool must do with a picture.
enum class Expect {
  Clean,     // written, nothing of the value left
  NotFixed,  // written without the value, the picture named as not fixed (its pixels were not read)
  Pixels,    // written, the value still in the pixels: the picture named as not fixed, never as cleaned
  Refused,   // nothing written
};

struct Case {
  const char* kind;  // picture_oracle.py's kind, also the picture's file name
  Expect expect;     // in a Word file and attached to a message alike
};

const Case CASES[] = {
    {"exif-artist.jpeg", Expect::NotFixed},
    {"exif-xpauthor.jpeg", Expect::NotFixed},
    {"exif-usercomment.jpeg", Expect::NotFixed},
    {"exif-gps.jpeg", Expect::NotFixed},
    {"comment.jpeg", Expect::NotFixed},
    {"xmp.jpeg", Expect::NotFixed},
    {"ztxt.png", Expect::NotFixed},
    {"itxt.png", Expect::NotFixed},
    {"xmp.png", Expect::NotFixed},
    {"drawn.png", Expect::Pixels},
    {"drawn.jpeg", Expect::Pixels},
    // Formats nobody rewrites: the value is found in their bytes and the output refused.
    {"artist.tiff", Expect::Refused},
    {"text.svg", Expect::Refused},
    {"utf16.heic", Expect::Refused},
    {"text.emf", Expect::Refused},  // drawn text in UTF-16
};

class Tool : public cli_test::MatterTool {
 public:
  Tool() : MatterTool("Pictures") {
    EXPECT_EQ(run({"deny", "add", VALUE, "--type", "person", "--matter", matter()}).code, 0);
  }
};

std::string media_type(const std::string& kind) {
  const std::string ext = kind.substr(kind.rfind('.') + 1);
  if (ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "emf") return "image/x-emf";
  return "image/" + ext;
}

// The files written beside the input, reports left out.
std::vector<fs::path> written(const fs::path& input) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(input.parent_path() / "Redacted", ec))
    if (e.path().filename() != "Reports") out.push_back(e.path());
  return out;
}

// Applies to `input` and checks the outcome; `place` is how the tool names the picture.
void check(const Tool& tool, const fs::path& input, Expect expect, const std::string& place,
           const std::string& what) {
  const cli_test::Ran r = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
  if (expect == Expect::Refused) {
    EXPECT_EQ(r.code, 3) << what << ": " << r.out << r.err;
    EXPECT_TRUE(written(input).empty()) << what;
    return;
  }
  ASSERT_EQ(r.code, 0) << what << ": " << r.err;
  const std::string output = r.out.substr(0, r.out.find('\n'));
  const std::string found = oracle({"survivors", output, VALUE}).out;
  if (expect == Expect::Pixels) {
    EXPECT_NE(found.find(": pixels"), std::string::npos) << what << ": " << found;
    EXPECT_EQ(found.find(": bytes"), std::string::npos) << what << ": " << found;
    EXPECT_EQ(found.find(": metadata"), std::string::npos) << what << ": " << found;
    EXPECT_NE(r.out.find(" 0 hidden items cleaned"), std::string::npos) << what << ": " << r.out;
  } else {
    EXPECT_EQ(found, "") << what;
  }
  if (expect != Expect::Clean)
    EXPECT_NE(r.err.find("Not fixed: embedded object (" + place + ")"), std::string::npos)
        << what << ": " << r.err;
}

// Each picture's value is first found in the picture by the oracle, so that a clean output means
// something.
TEST(CliPictures, ValuesInPicturesAreRemovedRefusedOrNamedAsNotFixed) {
  for (const Case& c : CASES) {
    Tool tool;
    const fs::path picture = tool.docs() / ("source-" + std::string(c.kind));
    ASSERT_EQ(oracle({"make", c.kind, VALUE, picture.string()}).status, 0) << c.kind;
    ASSERT_NE(oracle({"survivors", picture.string(), VALUE}).out, "") << c.kind << ": no value to find";

    const fs::path word = tool.docs() / "word" / "notes.docx";
    fs::create_directories(word.parent_path());
    const std::string entry = "word/media/" + std::string(c.kind);
    ASSERT_EQ(oracle({"docx", entry, picture.string(), word.string()}).status, 0) << c.kind;
    check(tool, word, c.expect, entry, std::string("Word ") + c.kind);

    const fs::path mail = tool.docs() / "mail" / "scan.eml";
    fs::create_directories(mail.parent_path());
    ASSERT_EQ(oracle({"eml", c.kind, media_type(c.kind), picture.string(), mail.string()}).status, 0);
    check(tool, mail, c.expect, "attachment 1", std::string("mail ") + c.kind);

    // The same picture shown inside an HTML body: an unnamed part, no attachment.
    const fs::path shown = tool.docs() / "shown" / "page.eml";
    fs::create_directories(shown.parent_path());
    ASSERT_EQ(oracle({"eml", "inline", media_type(c.kind), picture.string(), shown.string()}).status, 0);
    check(tool, shown, c.expect, "e-mail part 4", std::string("inline ") + c.kind);
  }
}

// The package thumbnail goes with the document properties; an attachment's name holding the value
// is redacted.
TEST(CliPictures, ThumbnailsAndAttachmentNamesLeaveNoValue) {
  Tool tool;
  const fs::path picture = tool.docs() / "thumb.jpeg";
  ASSERT_EQ(oracle({"make", "exif-artist.jpeg", VALUE, picture.string()}).status, 0);
  const fs::path word = tool.docs() / "word" / "thumb.docx";
  fs::create_directories(word.parent_path());
  ASSERT_EQ(oracle({"docx", "docProps/thumbnail.jpeg", picture.string(), word.string()}).status, 0);
  check(tool, word, Expect::Clean, "", "thumbnail");

  const fs::path plain = tool.docs() / "plain.png";
  ASSERT_EQ(oracle({"make", "plain.png", VALUE, plain.string()}).status, 0);
  const fs::path mail = tool.docs() / "mail" / "named.eml";
  fs::create_directories(mail.parent_path());
  ASSERT_EQ(oracle({"eml", VALUE + " passport.png", "image/png", plain.string(), mail.string()}).status, 0);
  check(tool, mail, Expect::Clean, "", "attachment name");
}

// A relationship may point at a picture outside the media folder: it is named as not fixed all the
// same, never passed over.
TEST(CliPictures, PicturesOutsideTheMediaFolderAreNamed) {
  Tool tool;
  const fs::path picture = tool.docs() / "scan.png";
  ASSERT_EQ(oracle({"make", "drawn.png", VALUE, picture.string()}).status, 0);
  const fs::path word = tool.docs() / "word" / "scan.docx";
  fs::create_directories(word.parent_path());
  ASSERT_EQ(oracle({"docx", "word/pictures/scan.png", picture.string(), word.string()}).status, 0);
  check(tool, word, Expect::Pixels, "word/pictures/scan.png", "picture outside the media folder");
}

}  // namespace
