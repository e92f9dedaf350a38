// The monitors the recorder can capture, offered in the settings panel and taken first when
// none is chosen: on X11 the outputs xrandr reports connected, on Wayland the recorder's own
// capture options (XWayland's outputs mean nothing to it there). The session picks the source
// once, at the first call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rewindo {

// The list of this session; never empty ("screen" when nothing was found).
std::vector<std::string> monitors();

// xrandr's connected outputs.
std::vector<std::string> xrandr_monitors();
// The recorder's capture options (`--list-capture-options`, run in its Flatpak).
std::vector<std::string> recorder_monitors();

// The monitors ("NAME|WxH") and "portal" among the recorder's capture options, in their order;
// windows, regions and video devices are left out, as is any line of another form.
std::vector<std::string> capture_option_monitors(std::string_view text);

}  // namespace rewindo
