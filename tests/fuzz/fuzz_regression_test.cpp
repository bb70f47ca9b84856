// The fuzz targets' invariants in the normal suite: every seed of every
// corpus goes through its target's body.
#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/fuzz/seed_corpus.h"

namespace {

struct Target {
  const char* name;
  Seeds (*seeds)();
  void (*body)(const std::uint8_t*, std::size_t);
};

const Target TARGETS[] = {
    {"hex file", HexSeeds, CheckHexFileInput},
    {"frame decoder", AnswerSeeds, CheckFrameDecoderInput},
    {"bootloader model", RequestSeeds, CheckBootloaderModelInput},
};

TEST(FuzzSeeds, EverySeedKeepsItsTargetsInvariants) {
  for (const Target& target : TARGETS) {
    for (const auto& [name, input] : target.seeds()) {
      SCOPED_TRACE(std::string(target.name) + ": " + name);
      target.body(input.data(), input.size());
    }
  }
}

}  // namespace
