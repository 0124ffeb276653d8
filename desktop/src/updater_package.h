// Installing an update package on Linux: the self-contained installation folder the program runs
// from, the package (a gzip-compressed tar of that folder) unpacked beside it, and the swap.
//
// A self-contained installation is `<root>/bin/zoreradi-desktop` with the marker file
// `<root>/share/<APP_ID>/self-contained`, where root is owned by the user running the program and
// both root and the folder holding it are writable by that user. A system package or a build tree
// is none; there the program is not updated in place.
//
// Package entries are named relative to the installation folder ("bin/zoreradi-desktop", a leading
// "./" allowed). Only regular files and folders are taken: an absolute name, a ".." component, a
// link, a device, a pipe or any other kind of entry refuses the whole package before anything is
// replaced. Of the permission bits only rwx are kept, and never write for group or others. Sizes
// and entry counts are capped.
//
// Failures are English descriptions for the updater's messages. Functions touch only the paths
// they are given; none keeps state.
#pragma once

#include <cstdint>
#include <filesystem>

#include "desktop/src/host.h"

namespace updater_package {

// Caps on what one package may unpack to.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 8ull << 30;
inline constexpr std::uint64_t MAX_ENTRIES = 200000;
// Longest entry name taken (from any of the tar name forms).
inline constexpr std::size_t MAX_NAME_BYTES = 4096;

// The program's file inside an installation folder, and the marker of a self-contained one.
std::filesystem::path program_in(const std::filesystem::path& root);
std::filesystem::path marker_in(const std::filesystem::path& root);

// The self-contained installation that holds `program` (links resolved), or why it is not one.
host::Result<std::filesystem::path> installation_of(const std::filesystem::path& program);

// Unpacks the archive into `into`, an empty folder the caller made. On failure what was unpacked
// stays in `into` for the caller to remove; nothing outside it is touched.
host::Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& into);

// Checks that an unpacked tree is an installation: its program a regular executable file and its
// marker present.
host::Result<void> check_tree(const std::filesystem::path& root);

// Replaces `root` by `staged` (a sibling folder) with two renames: root to a spare name, staged to
// root; when the second fails the first is undone. The old tree is then removed (best effort).
host::Result<void> swap(const std::filesystem::path& root, const std::filesystem::path& staged);

}  // namespace updater_package
