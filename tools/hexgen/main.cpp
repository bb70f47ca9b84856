// kelvox-hexgen: writes sample firmware files in Intel HEX, and the raw image
// that a unit's flash holds once such a file is written into it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "cli/option_reader.h"
#include "cli/standard_descriptors.h"
#include "files/regular_file.h"
#include "files/replacing_file.h"
#include "tools/hexgen/hex_generator.h"
#include "tools/hexgen/hex_image.h"

namespace {

constexpr const char* PROGRAM = "kelvox-hexgen";

// The address span in the text repeats HEXGEN_IMAGE_BASE and HEXGEN_IMAGE_SIZE: 0x9D000000 +
// 0x500000 - 1 is 0x9D4FFFFF. A change to either constant has to be made here by hand.
constexpr const char* USAGE =
    "Usage: kelvox-hexgen [options] --out FILE.hex [--image FILE.bin]\n"
    "       kelvox-hexgen --image-of FILE.hex --image FILE.bin\n"
    "       kelvox-hexgen --help | --version\n"
    "\n"
    "  --size BYTES        data bytes in the image area 0x9D000000-0x9D4FFFFF\n"
    "                      (suffix K or M for KiB, MiB; up to 5M; default 256K)\n"
    "  --origin BYTES      offset of the first data byte into the image area\n"
    "                      (suffix K or M, or 0x..; default 0)\n"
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
    "  --image-of FILE.hex decode FILE.hex on its own into --image\n"
    "  -h, --help          show this text and exit\n"
    "  -V, --version       show the version and exit\n";

// Reads a byte count in decimal, 0x hex or, after a leading 0, octal, as base 0 of strtoull has
// it, with one optional suffix: "256K" stops at K, becomes 256 * 1024 = 262144 and leaves nothing
// behind. size is written only on success, so a refused text leaves the default alone.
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
  // Whatever follows the one suffix refuses the text, as the B in "5MB" does. The limit here is
  // only that of 32 bits; whether the data fits the image area is not looked at.
  if (*end != '\0' || value > 0xFFFFFFFFull) return false;
  size = static_cast<std::uint32_t>(value);
  return true;
}

bool ParseSeed(const char* text, std::uint64_t& seed) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good seed.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // strtoull accepts a minus sign and wraps the value, so "-1" would otherwise pass as
  // 18446744073709551615.
  if (end == text || *end != '\0' || errno == ERANGE || text[0] == '-') return false;
  seed = value;
  return true;
}

// Splits KIND[:LINE] at the first colon. For "truncate:40" kind has 8 characters, so the number is
// read from index 9 and defectLine becomes 40; without a colon kind is the whole text and
// defectLine keeps its default.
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
    // An empty number, as in "checksum:", reads as 0 and is refused with the other values below 1.
    // The upper limit keeps the cast to int from changing the value where long is wider.
    if (*end != '\0' || line < 1 || line > 0x7FFFFFFF) return false;
    options.defectLine = static_cast<int>(line);
  }
  return true;
}

// Returns 1 so that a caller can report and leave main in one statement; bad arguments go through
// RefuseArguments instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  return 1;
}

// The image file is touched only after the whole text has been decoded, so a malformed line leaves
// an earlier image in place.
int DecodeOnly(const std::string& hexPath, const std::string& imagePath) {
  std::string text;
  std::string error;
  if (!ReadWholeRegularFile(hexPath.c_str(), text, &error))
    return Fail("cannot open " + hexPath + ": " + error);
  std::vector<std::uint8_t> image;
  if (!DecodeHexImage(text, image, &error)) return Fail(hexPath + ": " + error);
  if (!WriteWholeRegularFile(imagePath.c_str(), image.data(), image.size(), &error)) {
    return Fail("cannot write " + imagePath + ": " + error);
  }
  return 0;
}

// The files the command line names; empty when not named.
struct HexGenPaths {
  std::string out;
  std::string image;
  std::string decode;
};

// What the command line asks for besides the files.
struct HexGenAsks {
  bool help = false;
  bool version = false;
};

// Reads the command line into options and paths; empty, or why it is refused.
std::string ReadArguments(std::span<const char* const> arguments, HexGenOptions& options, HexGenPaths& paths,
                          HexGenAsks& asks) {
  // Values that need parsing are collected as text first; one that stays empty leaves the default
  // in options untouched.
  std::string size;
  std::string origin;
  std::string records;
  std::string seed;
  std::string defect;
  bool noGaps = false;
  bool noOverlap = false;
  OptionReader reader;
  reader.HelpAndVersion(asks.help, asks.version);
  reader.Value("--size", size);
  reader.Value("--origin", origin);
  reader.Value("--record", records);
  reader.Switch("--crlf", options.crlf);
  reader.Value("--seed", seed);
  reader.Switch("--no-gaps", noGaps);
  reader.Switch("--no-overlap", noOverlap);
  reader.Switch("--bit31", options.bit31);
  reader.Switch("--boot-records", options.bootRecords);
  reader.Value("--defect", defect);
  reader.Value("--out", paths.out);
  reader.Value("--image", paths.image);
  reader.Value("--image-of", paths.decode);
  std::string error = reader.Read(arguments);
  // A request for help or the version ends here, before the checks that would demand --out.
  if (!error.empty() || asks.help || asks.version) return error;

  options.gaps = !noGaps;
  options.overlap = !noOverlap;
  if (!size.empty() && !ParseSize(size.c_str(), options.size)) return "bad size: " + size;
  if (!origin.empty() && !ParseSize(origin.c_str(), options.origin)) return "bad origin: " + origin;
  if (records == "16") {
    options.records = HexGenOptions::Records::Size16;
  } else if (records == "32") {
    options.records = HexGenOptions::Records::Size32;
  } else if (records == "mixed") {
    options.records = HexGenOptions::Records::Mixed;
  } else if (!records.empty()) {
    return "bad record size: " + records;
  }
  if (!seed.empty() && !ParseSeed(seed.c_str(), options.seed)) return "bad seed: " + seed;
  if (!defect.empty() && !ParseDefect(defect, options)) return "bad defect: " + defect;
  // --image-of selects decoding, which has nowhere else to put its result; without it a hex file
  // is generated and --image is optional.
  if (!paths.decode.empty() && paths.image.empty()) return "--image-of needs --image";
  if (paths.decode.empty() && paths.out.empty()) return "--out FILE.hex is missing";
  // An output over the file read, or two outputs in one file, would leave
  // nothing of what was asked for.
  if (!paths.decode.empty() && SameFile(paths.decode, paths.image)) {
    return "--image " + paths.image + ": it is the file --image-of reads";
  }
  if (paths.decode.empty() && !paths.image.empty() && SameFile(paths.out, paths.image)) {
    return "--out and --image name the same file: " + paths.out;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  HexGenOptions options;
  HexGenPaths paths;
  HexGenAsks asks;
  const std::string error = ReadArguments(ArgumentsOf(argc, argv), options, paths, asks);
  if (!error.empty()) return RefuseArguments(PROGRAM, error);
  if (asks.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (asks.version) return PrintVersion(PROGRAM);
  // Decoding leaves here, so the generator's options are checked for form but have no effect with
  // --image-of.
  if (!paths.decode.empty()) return DecodeOnly(paths.decode, paths.image);
  const std::string& outPath = paths.out;
  const std::string& imagePath = paths.image;

  GeneratedHex hex;
  std::string failure;
  // The generator refuses only options it cannot meet: a usage error.
  if (!GenerateHex(options, hex, &failure)) return RefuseArguments(PROGRAM, failure);
  // The hex file is written before the image, so a failure of the second write leaves the first
  // file behind.
  if (!WriteWholeRegularFile(outPath.c_str(), hex.text.data(), hex.text.size(), &failure)) {
    return Fail("cannot write " + outPath + ": " + failure);
  }
  if (!imagePath.empty() &&
      !WriteWholeRegularFile(imagePath.c_str(), hex.image.data(), hex.image.size(), &failure)) {
    return Fail("cannot write " + imagePath + ": " + failure);
  }
  // Taken from the image in memory, so the range is printed whether or not --image was given.
  const HexCheckRange range = ComputeCheckRange(hex.image, hex.lowest, hex.highestEnd);
  std::printf("%s: %zu bytes, %d lines, %d data records, %u data bytes, %d gaps\n", outPath.c_str(),
              hex.text.size(), hex.lines, hex.dataRecords, options.size, hex.gaps);
  std::printf("check range 0x%08X length 0x%X CRC 0x%04X\n", range.start, range.length, range.crc);
  // Lines count from 1, so 0 stands for a file without a defect.
  if (hex.defectLine != 0) std::printf("defect at line %d\n", hex.defectLine);
  return 0;
}
