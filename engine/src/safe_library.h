// The check made before a run-time library (PDFium, ONNX Runtime) is loaded: loading a library runs
// its code, so an account other than ours must not be able to decide which code that is.
//
// A library is trusted when the file, after following links, and the folder holding it are owned by
// the user or by root and are writable by neither group nor others. A bare file name (no "/") is left
// to the loader's own search of the system folders and is not checked here.
//
// Pure file-system reads; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace safe_library {

// The text every refusal ends with.
inline constexpr std::string_view WRITABLE_BY_OTHERS = "is writable by other users";

// The path to hand to the loader: the file `path` resolves to (links followed), or `path` itself when
// it holds no "/". Fails with "<path> is writable by other users" (the file or its folder may be
// changed by another account, or belongs to one), or "<path>: <system error>" when it cannot be
// resolved or examined.
std::expected<std::string, std::string> trusted_path(const std::string& path);

}  // namespace safe_library
