// Arbitrary bytes as the firmware file: loading, validation, record reads with
// both line limits the tool uses, and the image build must stay inside their
// buffers; a file that validates must image exactly as its text says.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/flash_image.h"
#include "firmware/hex_file.h"
#include "protocol/crc16.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/fuzz/reference_hex_image.h"

namespace {

// One in-memory file for the whole run, rewritten for each input.
const std::string& InputPath(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("kelvox-fuzz-hex", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0, "memfd_create");
  FUZZ_CHECK(ftruncate(fd, 0) == 0, "truncate the input file");
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "write the input file");
  return path;
}

using Records = std::vector<std::vector<std::uint8_t>>;

// Reads the whole file through with one line limit, in a destination exactly
// as large as the reader promises to need, so a byte more is an ASan error.
Records ReadAll(CHexFile& file, int maximum) {
  const std::size_t room = static_cast<std::size_t>(maximum - 2) / 2;
  const auto destination = std::make_unique<std::uint8_t[]>(room);
  Records records;
  FUZZ_CHECK(file.Rewind(), "rewind an open file");
  FUZZ_CHECK(file.GetRecordIndex() == 0, "rewind resets the record index");
  const std::int32_t lines = file.GetLineTotal();
  for (std::int32_t read = 0; read <= lines; ++read) {
    const std::int32_t before = file.GetRecordIndex();
    const std::uint16_t n = file.ReadRecord(destination.get(), maximum);
    FUZZ_CHECK(n <= room, "a record larger than the line limit allows");
    const std::int32_t counted = file.GetRecordIndex() - before;
    FUZZ_CHECK(counted == 1 || (n == 0 && counted == 0), "a read counts its line once, a record always");
    FUZZ_CHECK(file.GetRecordIndex() <= lines, "more records than lines (progress beyond its range)");
    if (n > 0) records.emplace_back(destination.get(), destination.get() + n);
  }
  FUZZ_CHECK(file.ReadRecord(destination.get(), maximum) == 0, "a record after more reads than lines");
  return records;
}

void CheckImageOfValidFile(std::string_view text, std::uint32_t start, std::uint32_t length,
                           std::uint16_t crc) {
  const ReferenceHexImage expected = BuildReferenceHexImage(text);
  FUZZ_CHECK(expected.anyData, "a file without data in the image area validated");
  FUZZ_CHECK(start == expected.start && length == expected.length, "check range differs from the text");
  FUZZ_CHECK(crc == expected.crc, "image CRC differs from the text");
  const std::uint32_t inside = std::min(length, FLASH_IMAGE_END - start);
  const std::uint32_t offset = start - FLASH_IMAGE_BASE;
  FUZZ_CHECK(std::equal(FlashImage + offset, FlashImage + offset + inside, expected.image.begin() + offset),
             "image bytes differ from the text");
}

}  // namespace

void CheckHexFileInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = InputPath(data, size);
  CHexFile file;
  FUZZ_CHECK(file.LoadPath(path.c_str()), "an existing file must load");
  std::string reason;
  const bool valid = file.Validate(&reason);
  FUZZ_CHECK(valid || !reason.empty(), "a refusal without a reason");

  const Records forPackets = ReadAll(file, 995);
  const Records forImage = ReadAll(file, 255);
  if (valid) {
    FUZZ_CHECK(forPackets == forImage, "a valid file reads differently for packets and for the image");
  }

  // The build erases the image over the whole check range, up to 5 MiB for
  // stray addresses, which costs far more than the rest of an input. A valid
  // file is always imaged; a refused one, which the tool images only if the
  // file changes after its check, one time in sixteen, chosen by its bytes so
  // that a replay takes the same path.
  if (!valid && Crc16(data, static_cast<std::uint32_t>(size)) % 16 != 0) return;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  const std::uint16_t result = file.BuildImage(start, length, crc);
  FUZZ_CHECK(result == crc, "BuildImage returns its CRC");
  // Nothing changed the file, so a valid one reads as the text checked.
  FUZZ_CHECK(file.FinishPass() == valid, "an unchanged file's pass judged against its validation wrongly");
  if (valid) {
    // The verification gives the load's range and CRC: they must be the image's.
    std::uint32_t loadStart = 0;
    std::uint32_t loadLength = 0;
    std::uint16_t loadCrc = 0;
    FUZZ_CHECK(file.GetValidatedRange(loadStart, loadLength, loadCrc), "a valid file without its range");
    FUZZ_CHECK(loadStart == start && loadLength == length && loadCrc == crc,
               "the load's range differs from the image's");
    FUZZ_CHECK(start >= FLASH_IMAGE_BASE && start % 4 == 0 && length > 0, "check range of a valid file");
    FUZZ_CHECK(std::uint64_t{start} + length <= std::uint64_t{FLASH_IMAGE_END} + 2, "check range too long");
    CheckImageOfValidFile(std::string_view(reinterpret_cast<const char*>(data), size), start, length, crc);
  }
}
