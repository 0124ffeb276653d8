// Starting the user's own programs from the desktop application: a file or an https address opened
// with its default application (GIO's default-handler launch of a "file://" or "https://" URI), and
// a file shown in the file manager through the session bus (org.freedesktop.FileManager1.ShowItems),
// falling back to opening the folder that holds it.
//
// Everything reaches the started program as a URI (never a shell string, never an argument that
// could read as an option); files are named by URIs of absolute paths. Started programs belong to
// the system: GIO reaps them from the main loop. Only the desktop program links this module.
// Failures are the system's own texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/src/handoff.h"
#include "desktop/src/host.h"

namespace launcher {

// How long the file manager may take to answer ShowItems (it may have to start first).
inline constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

// The "file://" URI of the path made absolute against the working folder, escaped as URIs are.
std::string file_uri(const std::filesystem::path& path);

// Launches the default application for the URI; the handler's error text when there is none or it
// cannot be started.
host::Result<void> open_uri(std::string_view uri);

// Asks the file manager on the session bus to show the file; the bus's error text when no bus or no
// file manager answers.
host::Result<void> show_item(const std::filesystem::path& path);

// show_item, else open_uri of the folder that holds the file (the path itself without a folder);
// when both fail, the two texts joined by "; ".
host::Result<void> reveal(const std::filesystem::path& path);

// The launcher the handoff commands use: open_file and open_url through open_uri, reveal above.
handoff::Launcher system();

}  // namespace launcher
