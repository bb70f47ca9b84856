#include "tools/hexgen/hex_generator.h"

#include <algorithm>
#include <cstdio>

#include "tools/hexgen/hex_image.h"
#include "tools/hexgen/split_mix64.h"

namespace {

using Random = SplitMix64;

class HexWriter {
 public:
  HexWriter(GeneratedHex& out, bool crlf, bool bit31) : m_out(out), m_crlf(crlf), m_bit31(bit31) {}

  // Data at an image-area (or boot-flash) address; emits an Extended Linear
  // Address record first when the upper half changes.
  void Data(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    const std::uint32_t written = m_bit31 ? address : address & 0x7FFFFFFFu;
    const std::uint32_t upper = written >> 16;
    if (upper != m_upper) {
      const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
      Record(4, 0, value, 2);
      m_upper = upper;
    }
    Record(0, written & 0xFFFF, data, count);
    ++m_out.dataRecords;
  }
  void EndOfFile() { Record(1, 0, nullptr, 0); }

 private:
  void Record(std::uint8_t type, std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    char line[600];
    int at = std::snprintf(line, sizeof line, ":%02X%04X%02X", count, address, type);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    for (std::uint32_t i = 0; i < count; ++i) {
      at += std::snprintf(line + at, sizeof line - at, "%02X", data[i]);
      sum += data[i];
    }
    std::snprintf(line + at, sizeof line - at, "%02X%s", (0x100 - (sum & 0xFF)) & 0xFF,
                  m_crlf ? "\r\n" : "\n");
    m_out.text += line;
    ++m_out.lines;
  }

  GeneratedHex& m_out;
  bool m_crlf;
  bool m_bit31;
  std::uint32_t m_upper = 0xFFFFFFFFu;
};

// Firmware-like bytes: mostly instruction words, now and then a run of
// zeros as initialised data has.
void FillBlock(Random& random, std::uint8_t* data, std::uint32_t length) {
  const bool zeros = random.Between<std::uint32_t>(0, 9) == 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    data[i] = zeros ? 0 : static_cast<std::uint8_t>(random.Next());
  }
}

std::uint32_t RecordSize(HexGenOptions::Records records, Random& random) {
  switch (records) {
    case HexGenOptions::Records::Size16:
      return 16;
    case HexGenOptions::Records::Size32:
      return 32;
    case HexGenOptions::Records::Mixed:
      break;
  }
  return random.Between<std::uint32_t>(0, 1) == 0 ? 16 : 32;
}

// Writes the block at image offset [begin, end) in records aligned to their
// size, none crossing a 64 KiB boundary.
void WriteBlock(HexWriter& writer, GeneratedHex& out, std::uint32_t begin, std::uint32_t end,
                std::uint32_t recordSize) {
  for (std::uint32_t at = begin; at < end;) {
    const std::uint32_t address = HEXGEN_IMAGE_BASE + at;
    std::uint32_t count = recordSize - address % recordSize;
    count = std::min({count, end - at, 0x10000u - (address & 0xFFFF)});
    writer.Data(address, out.image.data() + at, count);
    at += count;
  }
}

// Index into text of the start of each line.
std::vector<std::size_t> LineStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) starts.push_back(at);
  return starts;
}

bool ApplyDefect(const HexGenOptions& options, GeneratedHex& out, std::string* error) {
  if (options.defect == HexGenOptions::Defect::None) return true;
  const std::vector<std::size_t> starts = LineStarts(out.text);
  int line = options.defectLine;
  if (line == 0) {
    // The first data record at or after the middle of the file.
    line = static_cast<int>(starts.size()) / 2 + 1;
    while (line < static_cast<int>(starts.size()) && out.text.compare(starts[line - 1] + 7, 2, "00") != 0)
      ++line;
  }
  if (line < 1 || line > static_cast<int>(starts.size())) {
    if (error != nullptr) *error = "defect line " + std::to_string(line) + " is not in the file";
    return false;
  }
  const std::size_t begin = starts[line - 1];
  if (options.defect == HexGenOptions::Defect::Truncate) {
    out.text.resize(begin);
    out.lines = line - 1;
    out.dataRecords = 0;
    for (int kept = 0; kept < out.lines; ++kept) {
      if (out.text.compare(starts[kept] + 7, 2, "00") == 0) ++out.dataRecords;
    }
  } else {
    std::size_t end = out.text.find_first_of("\r\n", begin);
    // The last checksum digit, changed to another hex digit.
    char& digit = out.text[end - 1];
    digit = digit == '0' ? '1' : '0';
  }
  out.defectLine = line;
  return true;
}

}  // namespace

bool GenerateHex(const HexGenOptions& options, GeneratedHex& out, std::string* error) {
  if (options.size == 0 || options.size > HEXGEN_IMAGE_SIZE) {
    if (error != nullptr) *error = "size must be 1 to " + std::to_string(HEXGEN_IMAGE_SIZE) + " bytes";
    return false;
  }
  if (options.origin > HEXGEN_IMAGE_SIZE - options.size) {
    if (error != nullptr) *error = "origin and size must end within the image area";
    return false;
  }
  out = GeneratedHex{};
  out.text.reserve(options.size / 16 * 45 + 1024);
  out.image.assign(HEXGEN_IMAGE_SIZE, 0xFF);
  Random random(options.seed);
  HexWriter writer(out, options.crlf, options.bit31);

  std::uint32_t slack = options.gaps ? HEXGEN_IMAGE_SIZE - options.origin - options.size : 0;
  std::uint32_t remaining = options.size;
  std::uint32_t at = options.origin;
  struct Block {
    std::uint32_t begin, length;
  };
  std::vector<Block> blocks;
  while (remaining > 0) {
    // Block ends fall on any byte, so the check range's rounding is exercised.
    const std::uint32_t length = std::min(remaining, random.Between<std::uint32_t>(256, 16 * 1024));
    FillBlock(random, out.image.data() + at, length);
    WriteBlock(writer, out, at, at + length, RecordSize(options.records, random));
    blocks.push_back({at, length});
    at += length;
    remaining -= length;
    if (remaining > 0 && slack > 0) {
      const std::uint32_t gap = std::min(slack, random.Between<std::uint32_t>(4, 8 * 1024));
      at += gap;
      slack -= gap;
      ++out.gaps;
    }
  }
  out.lowest = HEXGEN_IMAGE_BASE + options.origin;
  out.highestEnd = HEXGEN_IMAGE_BASE + at;

  const Block* target =
      &blocks[random.Between<std::uint32_t>(0, static_cast<std::uint32_t>(blocks.size()) - 1)];
  if (target->length < 16) target = &blocks.front();
  if (options.overlap && target->length >= 16) {
    // A patch late in the file over bytes that an earlier record wrote; like
    // every record it stays within one 64 KiB page.
    std::uint32_t offset = target->begin + random.Between<std::uint32_t>(0, target->length - 8);
    const std::uint32_t page = ((HEXGEN_IMAGE_BASE + offset) | 0xFFFFu) + 1 - HEXGEN_IMAGE_BASE;
    if (offset + 8 > page) offset = page + 8 <= target->begin + target->length ? page : page - 8;
    std::uint8_t patch[8];
    for (std::uint8_t& b : patch) b = static_cast<std::uint8_t>(random.Next());
    std::copy(std::begin(patch), std::end(patch), out.image.begin() + offset);
    writer.Data(HEXGEN_IMAGE_BASE + offset, patch, sizeof patch);
  }
  if (options.bootRecords) {
    // Configuration words of the boot flash: the unit keeps its own.
    const std::uint8_t config[16] = {0xFF, 0xFF, 0xFF, 0x7F, 0xDB, 0xF9, 0x79, 0xFF,
                                     0xD9, 0xCD, 0x3F, 0xFF, 0xF3, 0xFF, 0xFF, 0x7F};
    writer.Data(0x9FC02FF0u, config, sizeof config);
  }
  writer.EndOfFile();
  return ApplyDefect(options, out, error);
}
