// The size of the X screen, for the screenshot grab.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace rewindo {

using ScreenSize = std::pair<int, int>;  // width, height in pixels

// xdpyinfo's "dimensions:", else the union of the output geometries that xrandr reports,
// else 1920x1080.
ScreenSize screen_size();

// The first "dimensions:  WxH" of xdpyinfo's output.
std::optional<ScreenSize> xdpyinfo_dimensions(std::string_view text);
// The extent covered by the geometries ("WxH+X+Y") that follow the letters "connected" on
// xrandr's lines, disconnected outputs included; 0x0 when there is none.
ScreenSize xrandr_extent(std::string_view text);

}  // namespace rewindo
