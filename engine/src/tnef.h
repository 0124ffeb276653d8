// The message bodies of a TNEF file (winmail.dat, sent as application/ms-tnef), which mail programs
// show as the message's text.
//
// A TNEF file keeps its body as compressed RTF: a 16-byte header (compressed size, raw size, type,
// CRC) and either "LZFu" data, a stream of literal bytes and references into a 4096-byte dictionary
// preloaded with common RTF, or "MELA" data stored as it is. `decompress_rtf` reads one such stream;
// `rtf_bodies` finds every stream in a TNEF file (the message's body, and those of messages attached
// inside it) and reads each one.
//
// Positions are byte offsets into the given bytes. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace tnef {

// The most RTF one stream, or all the streams of one file together, may decompress to.
inline constexpr std::size_t MAX_RTF_BYTES = std::size_t{64} << 20;
// The most places in one file that name a stream type and are tried as streams: each try checks a
// CRC over up to the rest of the file.
inline constexpr std::size_t MAX_RTF_STREAMS = 1024;

// Whether the bytes begin as a TNEF file.
bool is_tnef(std::string_view bytes);

// The RTF held by the compressed RTF stream at the front of `data` (bytes past its declared size are
// ignored). Errors: Invalid (offset of the fault) for a header that is cut short or names another
// type, a size past the data, a CRC that does not match, a reference cut short or data that stops
// in the middle of a stored stream; Limit when the RTF would pass MAX_RTF_BYTES. An "LZFu" stream ends
// at its end reference or with its data.
error::Result<std::string> decompress_rtf(std::string_view data);

// The RTF of each compressed RTF stream inside a TNEF file, in file order; none for bytes that are
// not a TNEF file. A stream that does not read is passed over (its bytes stand in the file as they
// are). Error: Limit when the streams together would pass MAX_RTF_BYTES, or the file names a stream
// type in more than MAX_RTF_STREAMS places.
error::Result<std::vector<std::string>> rtf_bodies(std::string_view bytes);

}  // namespace tnef
