#include "engine/src/zipfile.h"

#include <gtest/gtest.h>

#include "engine/tests/support/zip_fixture.h"

namespace {

using zip_fixture::Entry;

TEST(ZipArchive, ListsReadsAndFindsEntriesInDirectoryOrder) {
  const std::string bytes =
      zip_fixture::build({{"b.xml", "<b/>"}, {"a/\xE9.bin", "raw", false}, {"c.xml", "c"}});
  auto archive = zipfile::Archive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->size(), 3u);
  EXPECT_EQ(archive->name(1).value(), "a/\xE9.bin");  // stored bytes, not re-encoded
  EXPECT_EQ(archive->find("b.xml").value(), 0u);
  EXPECT_FALSE(archive->find("B.xml"));
  EXPECT_EQ(archive->read(1).value(), "raw");
  EXPECT_EQ(archive->read(0).value(), "<b/>");
  EXPECT_EQ(archive->dos_time(0).date, 0x5A8E);
  EXPECT_EQ(archive->dos_time(0).time, 0x6B52);
}

// Two entries that one reader takes for the same part and another for two: refused, naming the later.
TEST(ZipArchive, RefusesNamesThatDifferOnlyInCaseOrSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"word/document.xml", "word/document.xml"},
      {"word/document.xml", "Word/Document.XML"},
      {"word/document.xml", "word\\document.xml"},
  };
  for (const auto& [first, second] : cases) {
    auto archive = zipfile::Archive::open(zip_fixture::build({{first, "a"}, {"b.xml", "b"}, {second, "c"}}));
    ASSERT_FALSE(archive) << second;
    EXPECT_EQ(archive.error().code, error::ErrorCode::Invalid);
    EXPECT_EQ(archive.error().part, second);
  }
  EXPECT_TRUE(zipfile::Archive::open(zip_fixture::build({{"word/a.xml", "a"}, {"word/ab.xml", "b"}})));
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
  for (const std::string& bad :
       {std::string(), std::string("PK\x03\x04 not really"), std::string(100, 'x')}) {
    auto archive = zipfile::Archive::open(bad);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().code, error::ErrorCode::Invalid);
    EXPECT_FALSE(archive.error().message.empty());
  }
}

TEST(ZipArchive, CapsInflationPerEntryAndPerDocument) {
  const std::string bytes =
      zip_fixture::build({{"small.xml", std::string(1000, 'a')}, {"big.xml", std::string(5000, 'b')}});
  {
    zipfile::Budget budget({.entry_bytes = 4096, .total_bytes = 1 << 20});
    auto archive = zipfile::Archive::open(bytes, &budget);
    EXPECT_TRUE(archive->read(0));
    auto big = archive->read(1);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, error::ErrorCode::Limit);
    EXPECT_EQ(big.error().part, "big.xml");
  }
  {
    zipfile::Budget budget({.entry_bytes = 1 << 20, .total_bytes = 5500});
    auto archive = zipfile::Archive::open(bytes, &budget);
    EXPECT_TRUE(archive->read(1));
    auto again = archive->read(0);  // 5000 + 1000 > 5500
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, error::ErrorCode::Limit);
    EXPECT_EQ(again.error().part, "small.xml");
  }
}

TEST(ZipArchive, ADeclaredSizeNeverShortensAReadNorLiftsTheCap) {
  // The one entry's inflated size written as 100 in its local and central headers; it inflates to 5000.
  std::string bytes = zip_fixture::build({{"big.xml", std::string(5000, 'b')}});
  const auto set_size = [&](std::size_t at) {
    bytes[at] = 100;
    bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
  };
  set_size(22);
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  set_size(central + 24);
  for (const std::uint64_t cap : {std::uint64_t{4096}, std::uint64_t{1} << 20}) {
    zipfile::Budget budget({.entry_bytes = cap, .total_bytes = 1 << 20});
    auto archive = zipfile::Archive::open(bytes, &budget);
    ASSERT_TRUE(archive);
    const auto read = archive->read(0);
    if (cap == 4096) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, error::ErrorCode::Limit);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, std::string(5000, 'b'));
    }
  }
}

TEST(ZipWriter, CopiesRawAndWritesNewEntriesDeflatedAt1980) {
  const std::string input = zip_fixture::build({{"[Content_Types].xml", std::string(300, 'c')},
                                                {"stored.bin", "stored data", false, 0x1234, 0x4321},
                                                {"new.xml", "old"}});
  auto archive = zipfile::Archive::open(input);
  ASSERT_TRUE(archive);
  zipfile::Writer writer;
  ASSERT_TRUE(writer.copy_raw(*archive, 0));
  ASSERT_TRUE(writer.copy_raw(*archive, 1));
  ASSERT_TRUE(writer.add_deflated("new.xml", "new"));
  auto out = writer.finish();
  ASSERT_TRUE(out) << out.error().message;
  const std::string in_list = zip_fixture::python_listing(input),
                    out_list = zip_fixture::python_listing(*out);
  // The two copied lines are identical: method, date, CRC and compressed bytes.
  EXPECT_EQ(in_list.substr(0, in_list.find("new.xml")), out_list.substr(0, out_list.find("new.xml")));
  EXPECT_NE(out_list.find("stored.bin 0 "), std::string::npos) << out_list;
  EXPECT_NE(out_list.find("new.xml 8 1980-01-01 00:00:00"), std::string::npos) << out_list;
  EXPECT_NE(out_list.find("bad: None comment: b''"), std::string::npos) << out_list;
}

// An entry stored with a compression method libzip does not know cannot be copied; the failed copy
// must not leave a half-made entry in an archive the writer still finishes.
TEST(ZipWriter, AFailedCopySpendsTheWriter) {
  std::string input = zip_fixture::build({{"a.xml", "<a/>"}, {"odd.bin", "data", false}});
  for (std::size_t at = 0; (at = input.find("PK", at)) != std::string::npos; at += 2) {
    const std::string_view sig = std::string_view(input).substr(at, 4);
    const std::size_t method = sig == "PK\x03\x04" ? at + 8 : sig == "PK\x01\x02" ? at + 10 : 0;
    if (method != 0 && input.find("odd.bin", at) == at + (sig[2] == '\x03' ? 30 : 46))
      input.replace(method, 2, "\xFF\xFF");
  }
  auto archive = zipfile::Archive::open(input);
  ASSERT_TRUE(archive) << archive.error().message;
  zipfile::Writer writer;
  ASSERT_TRUE(writer.copy_raw(*archive, 0));
  const auto copied = writer.copy_raw(*archive, 1);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().part, "odd.bin");
  EXPECT_FALSE(writer.add_deflated("b.xml", "<b/>"));
  EXPECT_FALSE(writer.finish());
}

TEST(ZipWriter, AnEmptyArchiveIsStillAnArchive) {
  zipfile::Writer writer;
  auto out = writer.finish();
  ASSERT_TRUE(out);
  auto archive = zipfile::Archive::open(*out);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->size(), 0u);
}

}  // namespace
