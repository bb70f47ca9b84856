// libFuzzer's entry; KELVOX_FUZZ_BODY names the target body it drives.
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KELVOX_FUZZ_BODY(data, size);
  return 0;
}
