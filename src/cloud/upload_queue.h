// The persistent upload queue (upload_queue.json): a JSON array of {"path", "target"} entries in
// the order queued; the file is the only copy. Callers hold the upload lock around every
// read-change-write.
#pragma once

#include <string>
#include <utility>

#include "core/json_file.h"
#include "core/paths.h"

namespace rewindo {

// An entry as the uploader reads it. A missing or non-text "path"/"target" is empty; an element
// that is not an object is a path (its text) without a target.
struct QueueItem {
  std::string path;
  std::string target;  // as stored, not trimmed
};

// The identity of an entry: (path, target) compared exactly.
using QueueKey = std::pair<std::string, std::string>;

QueueItem read_queue_item(const Json& element);
QueueKey queue_key(const Json& element);
Json make_queue_entry(const std::string& path, const std::string& target);

class UploadQueue {
 public:
  explicit UploadQueue(fs::path file = paths().queue_file);

  // Always an array: a missing, unreadable or non-array file reads as an empty queue.
  Json read() const;
  // Replaces the file whole; false when it could not be written.
  bool write(const Json& entries) const;
  // Rewrites the queue without every entry with this identity; false when the write failed.
  bool remove_key(const QueueKey& key) const;
  // Rewrites the queue without every entry of this file key, whatever its target.
  void remove_path(const std::string& key) const;

 private:
  template <typename Pred>
  bool remove_if(Pred drop) const;

  fs::path file_;
};

}  // namespace rewindo
