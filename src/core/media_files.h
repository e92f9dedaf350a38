// The recordings of the library folders as the file system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace rewindo {

// A modification time as the file system keeps it.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  double seconds() const { return static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9; }
};

struct MediaFile {
  std::string path;  // folder and file name joined, as listed
  FileTime mtime;
};

// The part of a file name from its last dot, in lower case; empty without a dot.
std::string lower_suffix(std::string_view name);
// True when the name ends in ".mp4", ".mkv" or ".png", in any letter case.
bool is_media_name(std::string_view name);
// True for the videos among them: ".mp4" or ".mkv", in any letter case.
bool is_video_name(std::string_view name);
// The regular files with a media name directly in the folder, in listing order; an error while
// listing or reading a time ends the listing and keeps what was read (a file gone meanwhile, or
// a dangling link, is only skipped).
std::vector<MediaFile> list_media(const std::filesystem::path& folder);

// The media of the clips, sessions and screenshots folders, in that order.
std::vector<MediaFile> library_media(const Dirs& folders);

// Every recording in the clips, sessions and screenshots folders of the settings (created when
// missing), folder by folder in listing order.
std::vector<std::string> all_media(const Config& cfg);

}  // namespace rewindo
