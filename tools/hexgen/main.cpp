// kelvox-hexgen: writes sample firmware files in Intel HEX, and the raw image
// that a unit's flash holds once such a file is written into it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/regular_file.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/hexgen/hex_image.h"

namespace {

constexpr const char* USAGE =
    "usage: kelvox-hexgen [options] --out FILE.hex [--image FILE.bin]\n"
    "       kelvox-hexgen --image-of FILE.hex --image FILE.bin\n"
    "\n"
    "  --size BYTES        data bytes in the image area 0x9D000000-0x9D4FFFFF\n"
    "                      (suffix K or M for KiB, MiB; up to 5M; default 256K)\n"
    "  --record 16|32|mixed  data record size (default mixed, chosen per block)\n"
    "  --crlf              CR LF line ends (default LF)\n"
    "  --seed N            seed of the content and layout (default 1)\n"
    "  --no-gaps           data in one run, without erased gaps\n"
    "  --no-overlap        no late record over earlier data\n"
    "  --bit31             addresses written as 0x9D.. (default 0x1D..)\n"
    "  --boot-records      add configuration words in the boot flash\n"
    "  --defect KIND[:LINE]  checksum: a wrong checksum; truncate: the file ends\n"
    "                      before LINE, without its End Of File record; LINE\n"
    "                      defaults to a data record in the middle\n"
    "  --image FILE.bin    also write the expected 5 MiB image (0xFF = erased)\n"
    "  --image-of FILE.hex decode FILE.hex on its own into --image\n";

bool ParseSize(const char* text, std::uint32_t& size) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text) return false;
  if (*end == 'K' || *end == 'k') {
    value *= 1024;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    value *= 1024 * 1024;
    ++end;
  }
  if (*end != '\0' || value > 0xFFFFFFFFull) return false;
  size = static_cast<std::uint32_t>(value);
  return true;
}

bool ParseSeed(const char* text, std::uint64_t& seed) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE || text[0] == '-') return false;
  seed = value;
  return true;
}

bool ParseDefect(const std::string& text, HexGenOptions& options) {
  const std::string kind = text.substr(0, text.find(':'));
  if (kind == "checksum") {
    options.defect = HexGenOptions::Defect::Checksum;
  } else if (kind == "truncate") {
    options.defect = HexGenOptions::Defect::Truncate;
  } else {
    return false;
  }
  if (kind.size() < text.size()) {
    char* end = nullptr;
    const long line = std::strtol(text.c_str() + kind.size() + 1, &end, 10);
    if (*end != '\0' || line < 1 || line > 0x7FFFFFFF) return false;
    options.defectLine = static_cast<int>(line);
  }
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kelvox-hexgen: %s\n", message.c_str());
  return 1;
}

int DecodeOnly(const std::string& hexPath, const std::string& imagePath) {
  std::string text;
  std::string error;
  if (!ReadWholeRegularFile(hexPath.c_str(), text, &error))
    return Fail("cannot read " + hexPath + ": " + error);
  std::vector<std::uint8_t> image;
  if (!DecodeHexImage(text, image, &error)) return Fail(hexPath + ": " + error);
  if (!WriteWholeRegularFile(imagePath.c_str(), image.data(), image.size(), &error)) {
    return Fail("cannot write " + imagePath + ": " + error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HexGenOptions options;
  std::string outPath;
  std::string imagePath;
  std::string decodePath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--size" && hasValue) {
      if (!ParseSize(argv[++i], options.size)) return Fail("bad size: " + std::string(argv[i]));
    } else if (arg == "--record" && hasValue) {
      const std::string kind = argv[++i];
      if (kind == "16") {
        options.records = HexGenOptions::Records::Size16;
      } else if (kind == "32") {
        options.records = HexGenOptions::Records::Size32;
      } else if (kind == "mixed") {
        options.records = HexGenOptions::Records::Mixed;
      } else {
        return Fail("bad record size: " + kind);
      }
    } else if (arg == "--crlf") {
      options.crlf = true;
    } else if (arg == "--seed" && hasValue) {
      if (!ParseSeed(argv[++i], options.seed)) return Fail("bad seed: " + std::string(argv[i]));
    } else if (arg == "--no-gaps") {
      options.gaps = false;
    } else if (arg == "--no-overlap") {
      options.overlap = false;
    } else if (arg == "--bit31") {
      options.bit31 = true;
    } else if (arg == "--boot-records") {
      options.bootRecords = true;
    } else if (arg == "--defect" && hasValue) {
      if (!ParseDefect(argv[++i], options)) return Fail("bad defect: " + std::string(argv[i]));
    } else if (arg == "--out" && hasValue) {
      outPath = argv[++i];
    } else if (arg == "--image" && hasValue) {
      imagePath = argv[++i];
    } else if (arg == "--image-of" && hasValue) {
      decodePath = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }

  if (!decodePath.empty()) {
    if (imagePath.empty()) return Fail("--image-of needs --image");
    return DecodeOnly(decodePath, imagePath);
  }
  if (outPath.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  GeneratedHex hex;
  std::string error;
  if (!GenerateHex(options, hex, &error)) return Fail(error);
  if (!WriteWholeRegularFile(outPath.c_str(), hex.text.data(), hex.text.size(), &error)) {
    return Fail("cannot write " + outPath + ": " + error);
  }
  if (!imagePath.empty() &&
      !WriteWholeRegularFile(imagePath.c_str(), hex.image.data(), hex.image.size(), &error)) {
    return Fail("cannot write " + imagePath + ": " + error);
  }
  const HexCheckRange range = ComputeCheckRange(hex.image, hex.lowest, hex.highestEnd);
  std::printf("%s: %zu bytes, %d lines, %d data records, %u data bytes, %d gaps\n", outPath.c_str(),
              hex.text.size(), hex.lines, hex.dataRecords, options.size, hex.gaps);
  std::printf("check range 0x%08X length 0x%X CRC 0x%04X\n", range.start, range.length, range.crc);
  if (hex.defectLine != 0) std::printf("defect at line %d\n", hex.defectLine);
  return 0;
}
