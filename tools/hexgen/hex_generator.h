#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Settings of one generated firmware file. The same settings and seed give
// the same file on every machine.
struct HexGenOptions {
  enum class Records { Size16, Size32, Mixed };
  enum class Defect { None, Checksum, Truncate };

  std::uint32_t size = 256 * 1024;   // data bytes in the image area, at most 5 MiB
  std::uint32_t origin = 0;          // offset into the image area of the first data byte
  Records records = Records::Mixed;  // mixed: 16 or 32 bytes, chosen per block
  bool crlf = false;
  std::uint64_t seed = 1;
  bool gaps = true;          // blocks of data with erased gaps between them
  bool overlap = true;       // one short record late in the file rewrites earlier bytes
  bool bit31 = false;        // addresses as 0x9D.. instead of 0x1D..
  bool bootRecords = false;  // configuration words in the boot flash, which the image ignores
  Defect defect = Defect::None;
  int defectLine = 0;  // 1-based line the defect hits; 0: a data record in the middle
};

struct GeneratedHex {
  std::string text;
  // The image area as a unit holds it once written: 0xFF where nothing is.
  // Without a defect this is exactly what the file spells out.
  std::vector<std::uint8_t> image;
  std::uint32_t lowest = 0;      // lowest address written in the image area
  std::uint32_t highestEnd = 0;  // highest address + 1
  int lines = 0;
  int dataRecords = 0;
  int gaps = 0;
  int defectLine = 0;  // the line that carries the defect, 0 for none
};

// False with *error set when the options cannot be met.
bool GenerateHex(const HexGenOptions& options, GeneratedHex& out, std::string* error);
