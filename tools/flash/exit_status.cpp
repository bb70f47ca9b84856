#include "tools/flash/exit_status.h"

#include <unistd.h>

#include <array>

#include "firmware/regular_file.h"

namespace {

struct Verdict {
  std::string_view text;
  FlashExit status;
};

constexpr std::string_view FILE_FAILED = "Hex file loading failed";

constexpr std::array<Verdict, 4> VERDICTS{{
    {"Update Success", FlashExit::Updated},
    {"Device opened failed", FlashExit::NoUnit},
    {"No Response from the device. Operation failed", FlashExit::NoResponse},
    {"Verification failed", FlashExit::VerifyFailed},
}};

}  // namespace

FlashExit ExitForVerdict(std::string_view boxText, bool firmwareReadable) {
  if (boxText == FILE_FAILED) return firmwareReadable ? FlashExit::FileRefused : FlashExit::FileMissing;
  for (const Verdict& verdict : VERDICTS) {
    if (verdict.text == boxText) return verdict.status;
  }
  return FlashExit::NoVerdict;
}

bool IsReadableFile(const char* path) {
  const int fd = OpenRegularFileToRead(path, nullptr);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
