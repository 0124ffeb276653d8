// The desktop program's fixed configuration: identity and the one window.
#pragma once

#include <string_view>

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "Diva Zarudo";
inline constexpr std::string_view VERSION = "0.5.1";
inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr int WINDOW_WIDTH = 1280;
inline constexpr int WINDOW_HEIGHT = 860;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 600;

}  // namespace config
