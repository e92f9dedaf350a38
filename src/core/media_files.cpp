#include "core/media_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

namespace rewindo {

std::string lower_suffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
  for (char& c : ext)  // ASCII only, whatever the locale
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool is_media_name(std::string_view name) {
  return is_video_name(name) || lower_suffix(name) == ".png";
}

bool is_video_name(std::string_view name) {
  const std::string ext = lower_suffix(name);
  return ext == ".mp4" || ext == ".mkv";
}

std::vector<MediaFile> list_media(const std::filesystem::path& folder) {
  std::vector<MediaFile> out;
  // Plain readdir and fstatat: the refresh runs on the main loop and stats every recording, so
  // no path is built or walked for the files that are not kept.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  const std::string prefix = (folder / "").string();
  while (const dirent* e = ::readdir(dir)) {
    if (!is_media_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) {
      if (errno == ENOENT) continue;  // a dangling link, or gone since the listing
      break;
    }
    if (S_ISREG(st.st_mode))
      out.push_back({prefix + e->d_name, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}});
  }
  ::closedir(dir);
  return out;
}

std::vector<MediaFile> library_media(const Dirs& folders) {
  std::vector<MediaFile> files;
  for (const auto* folder : {&folders.clips, &folders.sessions, &folders.screenshots}) {
    auto listed = list_media(*folder);
    std::move(listed.begin(), listed.end(), std::back_inserter(files));
  }
  return files;
}

std::vector<std::string> all_media(const Config& cfg) {
  try {
    ensure_dirs(cfg);
  } catch (const std::exception&) {
    // Folders that cannot be created add nothing below.
  }
  std::vector<std::string> out;
  for (auto& f : library_media(library_dirs(cfg.get(keys::BASE_DIR))))
    out.push_back(std::move(f.path));
  return out;
}

}  // namespace rewindo
