// Replays inputs through a fuzz target without libFuzzer, so that any compiler
// and the sanitizer builds run each target over its committed corpus as an
// ordinary test.
//
//   <target> PATH...   each PATH a file, or a folder whose files are replayed
//                      in name order
//
// Exits 0 after replaying at least one input, 1 when a path cannot be read or
// no input was found. A broken invariant stops the process inside the target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::istreambuf_iterator<char> it(file), end; it != end; ++it) {
    bytes.push_back(static_cast<std::uint8_t>(*it));
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The files to replay for one command-line path.
std::optional<std::vector<fs::path>> inputs_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    return std::vector<fs::path>{path};
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  if (error) return std::nullopt;
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const auto files = inputs_of(argv[i]);
    if (!files) {
      std::cerr << "cannot read " << argv[i] << '\n';
      return 1;
    }
    for (const fs::path& file : *files) {
      const auto bytes = read_file(file);
      if (!bytes) {
        std::cerr << "cannot read " << file.string() << '\n';
        return 1;
      }
      LLVMFuzzerTestOneInput(bytes->data(), bytes->size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::cerr << "no input to replay\n";
    return 1;
  }
  std::cout << "replayed " << replayed << " inputs\n";
  return 0;
}
