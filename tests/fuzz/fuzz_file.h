// The loaders read files: each fuzz input is written whole to one private file first.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json_file.h"

namespace rewindo::fuzz {

inline std::filesystem::path input_file(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("rewindo-fuzz-" + std::to_string(::getpid()));
  write_file_atomic(file, std::string(reinterpret_cast<const char*>(data), size),
                    Durability::Renamed);
  return file;
}

}  // namespace rewindo::fuzz
