/*
 * Answers whether a destination holds the current version of a local file by having rclone list
 * that one path and comparing the result. The checks run from cheap to costly: the local file's
 * size, the remote's hash type, the listing, and a local hash only when the sizes agree. Both maps
 * fill as questions come up, are not emptied here and have no lock, so one object must not be
 * shared between threads without one.
 */
#include "cloud/cloud_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "cloud/rclone.h"
#include "core/text.h"

namespace rewindo {

namespace {

// rclone's exit codes for a path that does not exist.
constexpr int DIRECTORY_NOT_FOUND = 3;
constexpr int FILE_NOT_FOUND = 4;

// The hash compared when the remote keeps several: the common ones first.
std::string preferred_hash(const Json& offered) {
  if (!offered.is_array()) return "";
  for (const char* type : {"md5", "sha1"})
    if (std::find(offered.begin(), offered.end(), Json(type)) != offered.end()) return type;
  for (const Json& type : offered)
    if (type.is_string() && !type.get<std::string>().empty()) return type.get<std::string>();
  return "";
}

// The listed item named `name`, or null.
const Json* listed_item(const Json& listing, const std::string& name) {
  if (!listing.is_array()) return nullptr;
  for (const Json& item : listing)
    if (item.is_object() && item.value("Name", Json()) == Json(name)) return &item;
  return nullptr;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

CloudCopy CloudCopies::check(const std::string& file, const std::string& remote) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return CloudCopy::Unreachable;
  const std::string* type = hash_type(remote);
  if (!type) return CloudCopy::Unreachable;

  const ProcessResult listed = run_rclone(rclone_stat_call(cloud_path(remote, file), *type));
  // An exit code counts as the remote's answer only when rclone ran to its end; a run that timed
  // out or was interrupted proves nothing about the file.
  if (listed.started && !listed.timed_out && !listed.interrupted &&
      (listed.exit_code == DIRECTORY_NOT_FOUND || listed.exit_code == FILE_NOT_FOUND))
    return CloudCopy::Missing;
  const auto listing = listed.ok() ? rclone_json(listed, Json::array()) : std::nullopt;
  if (!listing || !listing->is_array()) return CloudCopy::Unreachable;
  const Json* item = listed_item(*listing, base_name(file));
  if (!item) return CloudCopy::Missing;

  const Json& size = item->value("Size", Json());
  if (!size.is_number_integer() || size.get<long long>() != static_cast<long long>(st.st_size))
    return CloudCopy::Different;
  const Json& hashes = item->value("Hashes", Json::object());
  const Json& cloud_hash = hashes.is_object() ? hashes.value(*type, Json()) : Json();
  // Some copies have no hash even where the remote keeps them (large or old uploads).
  if (type->empty() || !cloud_hash.is_string() || cloud_hash.get<std::string>().empty())
    return CloudCopy::Same;
  const std::string& mine = local_hash(file, *type);
  if (mine.empty()) return CloudCopy::Unreachable;
  return lower(cloud_hash.get<std::string>()) == mine ? CloudCopy::Same : CloudCopy::Different;
}

const std::string* CloudCopies::hash_type(const std::string& remote) {
  // Keyed by root, so folders of one remote share the answer. A failed query is not stored and the
  // next file asks again; "" is stored and means that sizes alone decide.
  const std::string root = remote_root(remote);
  if (const auto known = hash_types_.find(root); known != hash_types_.end()) return &known->second;
  const auto features = remote_features(remote);
  if (!features) return nullptr;
  return &(hash_types_[root] = preferred_hash(features->value("Hashes", Json())));
}

const std::string& CloudCopies::local_hash(const std::string& file, const std::string& type) {
  const auto key = std::make_pair(file, type);
  if (const auto known = local_hashes_.find(key); known != local_hashes_.end())
    return known->second;
  const ProcessResult r = run_rclone(rclone_local_hash_call(type, file));
  const std::string out = r.ok() ? trim(r.out) : "";
  // The hash is the first word of the output: "AB12  clip.mp4" gives "ab12". It is kept in lower
  // case because check() lowers the cloud's hash before comparing.
  return local_hashes_[key] = lower(out.substr(0, out.find_first_of(" \t\n")));
}

}  // namespace rewindo
