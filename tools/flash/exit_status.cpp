#include "tools/flash/exit_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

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
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  return regular;
}
