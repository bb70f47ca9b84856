// Writes the seed corpora of the fuzz targets: small firmware texts of every
// record type, and real frames (answers for the decoder, requests for the
// unit's bootloader) as the 64-byte reports they travel in.
// Usage: kelvox-fuzz-seeds hex|frames|requests DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/seed_corpus.h"

namespace {

bool WriteAll(const std::string& directory, const Seeds& seeds) {
  for (const auto& [name, content] : seeds) {
    std::ofstream out(directory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::fprintf(stderr, "kelvox-fuzz-seeds: cannot write %s/%s\n", directory.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvox-fuzz-seeds hex|frames|requests DIRECTORY\n");
    return 64;
  }
  const std::string kind = argv[1];
  const std::string directory = argv[2];
  bool written = false;
  if (kind == "hex") {
    written = WriteAll(directory, HexSeeds());
  } else if (kind == "frames") {
    written = WriteAll(directory, AnswerSeeds());
  } else if (kind == "requests") {
    written = WriteAll(directory, RequestSeeds());
  } else {
    std::fprintf(stderr, "kelvox-fuzz-seeds: unknown corpus '%s'\n", kind.c_str());
    return 64;
  }
  return written ? 0 : 1;
}
