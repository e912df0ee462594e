// Replays fuzz inputs through a fuzz target's entry point, as libFuzzer would run them,
// without libFuzzer: every file given, and every file in a folder given (in name order).
// Names each file before it runs, so the one a target stops at (abort, sanitizer report)
// is the last named; closes with "N inputs replayed".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The files a path stands for, or none with a message when it cannot be read.
bool CollectInputs(const std::filesystem::path& path, std::vector<std::filesystem::path>* inputs) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file(error)) found.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "replay: cannot list %s: %s\n", path.string().c_str(),
                   error.message().c_str());
      return false;
    }
    std::sort(found.begin(), found.end());
    inputs->insert(inputs->end(), found.begin(), found.end());
    return true;
  }
  if (!std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "replay: no such file or folder: %s\n", path.string().c_str());
    return false;
  }
  inputs->push_back(path);
  return true;
}

bool ReadInput(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t block[4096];
  size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes->insert(bytes->end(), block, block + count);
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|FOLDER ...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int index = 1; index < argc; ++index) {
    if (!CollectInputs(argv[index], &inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input in %s\n", argv[1]);
    return 1;
  }
  for (const std::filesystem::path& input : inputs) {
    std::vector<uint8_t> bytes;
    if (!ReadInput(input, &bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", input.string().c_str());
      return 1;
    }
    std::printf("replay: %s (%zu bytes)\n", input.string().c_str(), bytes.size());
    std::fflush(stdout);
    // A copy of exactly its size, so a read past the input's end is a sanitizer's finding.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
