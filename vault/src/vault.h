// The matter vault: encrypted per-matter state, output records and global state, with file locks
// shared by both programs and atomic writes.
#pragma once

namespace vault {}
