/*
 * Keeps the upload queue in a JSON file and holds no entries in memory. Each removal reads the
 * whole array, filters it and writes it back, with no lock of its own.
 */
#include "cloud/upload_queue.h"

namespace rewindo {

namespace {

std::string text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

QueueItem read_queue_item(const Json& element) {
  if (element.is_object()) return {text_of(element, "path"), text_of(element, "target")};
  return {element.is_string() ? element.get<std::string>() : element.dump(), ""};
}

// Built on read_queue_item, so odd elements can be matched and removed too: the text "/v/a.mp4"
// and an object with that path and no target have the same key.
QueueKey queue_key(const Json& element) {
  QueueItem item = read_queue_item(element);
  return {std::move(item.path), std::move(item.target)};
}

Json make_queue_entry(const std::string& path, const std::string& target) {
  Json e = Json::object();
  e["path"] = path;
  e["target"] = target;
  return e;
}

UploadQueue::UploadQueue(fs::path file) : file_(std::move(file)) {}

Json UploadQueue::read() const {
  auto stored = read_json_file(file_);
  return stored && stored->is_array() ? std::move(*stored) : Json::array();
}

bool UploadQueue::write(const Json& entries) const {
  try {
    fs::create_directories(file_.parent_path());
    // dump_json runs before the file is touched, so entries that cannot be stored as text leave
    // the old queue in place.
    write_file_atomic(file_, dump_json(entries), Durability::Renamed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename Pred>
bool UploadQueue::remove_if(Pred drop) const {
  Json kept = Json::array();
  // Kept elements move over as stored, in their order and with any extra fields. The file is
  // written even when nothing matched.
  for (auto& element : read())
    if (!drop(element)) kept.push_back(std::move(element));
  return write(kept);
}

bool UploadQueue::remove_key(const QueueKey& key) const {
  return remove_if([&](const Json& e) { return queue_key(e) == key; });
}

void UploadQueue::remove_path(const std::string& key) const {
  remove_if([&](const Json& e) { return read_queue_item(e).path == key; });
}

}  // namespace rewindo
