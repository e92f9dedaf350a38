// Whether a destination holds a local file as it is now, asked of the destination itself (the
// ledger only says what was uploaded once): the copy under the file's name in the destination
// folder, its size, and its hash where the remote keeps one.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace rewindo {

enum class CloudCopy {
  Same,        // there, with the local file's size (and hash, where the remote keeps one)
  Missing,     // the destination answered that it holds no such file
  Different,   // there, but another size or hash
  Unreachable  // no answer that tells
};

// Asks destinations about local files. It keeps, for its own life, which hash each remote
// offers and each local file's hashes: make one per pass over the library.
class CloudCopies {
 public:
  // Runs rclone.
  CloudCopy check(const std::string& file, const std::string& remote);

 private:
  // The hash type the remote keeps that is compared ("" for none); absent when rclone cannot
  // tell.
  const std::string* hash_type(const std::string& remote);
  // The local file's hash of that type; empty when it cannot be computed.
  const std::string& local_hash(const std::string& file, const std::string& type);

  std::map<std::string, std::string> hash_types_;                            // by remote root
  std::map<std::pair<std::string, std::string>, std::string> local_hashes_;  // by file and type
};

}  // namespace rewindo
