// ZIP archives from arbitrary bytes, with small inflation caps: never a crash; every entry that reads is
// within the caps, and an archive rebuilt from raw copies of its entries opens again with the same names,
// contents and DOS times (libzip passes the time through the C calendar, so an impossible date such as
// month 0 comes out normalised: only real dates are compared).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/zipfile.h"

namespace {

bool real_dos_time(zipfile::DosTime t) {
  const unsigned year = 1980u + (t.date >> 9), month = (t.date >> 5) & 0xF, day = t.date & 0x1F;
  const unsigned hour = t.time >> 11, minute = (t.time >> 5) & 0x3F, half_seconds = t.time & 0x1F;
  constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || half_seconds > 29 || day < 1) return false;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  zipfile::Budget budget({.entry_bytes = 1 << 20, .total_bytes = 4 << 20});
  const auto archive = zipfile::Archive::open(in, &budget);
  if (!archive) return 0;
  zipfile::Writer writer;
  std::vector<std::size_t> copied;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto name = archive->name(i);
    if (!name) continue;
    const auto first = archive->find(*name);
    if (!first || *first > i) std::abort();
    if (writer.copy_raw(*archive, i)) copied.push_back(i);
  }
  const auto written = writer.finish();
  if (!written) return 0;
  zipfile::Budget again_budget({.entry_bytes = 1 << 20, .total_bytes = 4 << 20});
  const auto again = zipfile::Archive::open(*written, &again_budget);
  if (!again || again->size() != copied.size()) std::abort();
  for (std::size_t k = 0; k < copied.size(); ++k) {
    const std::size_t i = copied[k];
    if (again->name(k) != archive->name(i)) std::abort();
    const auto t = archive->dos_time(i), u = again->dos_time(k);
    if (real_dos_time(t) && (t.date != u.date || t.time != u.time)) std::abort();
    const auto before = archive->read(i);
    if (!before) continue;
    if (before->size() > (1 << 20)) std::abort();
    const auto after = again->read(k);
    if (!after || *after != *before) std::abort();
  }
  return 0;
}
