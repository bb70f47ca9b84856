/*
 * Builds the named starting inputs for the fuzz targets from small writers of records, packets and
 * reports. Hex seeds are record lines strung together as text, with some made by the sample
 * generator. Answer and request seeds are packets that are framed first and then padded to whole
 * 64-byte reports, and request seeds put seven settings bytes in front. The order matters: frames
 * joined before padding share a report, while frames padded first each start a new one.
 */
#include "tests/fuzz/seed_corpus.h"

#include <cstdio>

#include "protocol/bootloader_commands.h"
#include "tests/support/framed_packet.h"
#include "tools/hexgen/hex_generator.h"

// Writes one record line. The last byte is the negated sum of the others, so that all of them add
// up to 0 modulo 256: type 4 with data 1D 00 sums to 0x23, which gives DD and the line
// ":020000041D00DD". The count is a single byte, so data must not exceed 255 bytes.
static std::string Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
  Bytes bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  // Two digits and the terminating zero that snprintf writes.
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line + "\n";
}

// Values wrap after 0xFF: 40 bytes from 0xF0 run up to 0xFF and then from 0x00 to 0x17.
static Bytes Counting(std::size_t n, std::uint8_t from) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(from + i);
  return data;
}

// Sets the upper 16 address bits for the data records that follow, high byte first.
static std::string Linear(std::uint16_t upper) {
  return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}
static const std::string END_OF_FILE = ":00000001FF\n";

Seeds HexSeeds() {
  const std::string small = Linear(0x1D00) + Record(0, 0x0000, Counting(16, 0)) +
                            Record(0, 0x0010, Counting(32, 0x40)) + END_OF_FILE;
  std::string crlf;
  for (char c : small) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string withoutLastEnd = small;
  // Drops only the final newline, so the end record is still complete but its line has no end.
  withoutLastEnd.pop_back();
  // In the overlap seed the record at 0x0108 overwrites the last eight bytes of the one at 0x0100.
  // A record of 121 data bytes is 126 bytes in all, or 253 characters with its colon, and fits a
  // 255-character limit together with CR LF; 122 data bytes make 255 characters before any line
  // end. The truncated seed keeps a colon and 19 digits, so it stops in the middle of a byte.
  const std::pair<const char*, std::string> texts[] = {
      {"small.hex", small},
      {"crlf.hex", crlf},
      {"no-final-line-end.hex", withoutLastEnd},
      {"gap-and-overlap.hex", Linear(0x9D00) + Record(0, 0x0100, Counting(16, 1)) +
                                  Record(0, 0x0108, Counting(16, 0x80)) + Record(0, 0x0400, Counting(4, 9)) +
                                  END_OF_FILE + "\n"},
      {"segment-and-start.hex", Record(2, 0, {0x1D, 0x00}) + Record(0, 0x0020, Counting(16, 3)) +
                                    Record(5, 0, {0x9D, 0x00, 0x10, 0x00}) + Linear(0x1D00) +
                                    Record(0, 0x0000, Counting(8, 7)) + END_OF_FILE},
      {"boot-flash-and-outside.hex", Linear(0x1FC0) + Record(0, 0, Counting(16, 0)) + Linear(0xBD00) +
                                         Record(0, 0, Counting(16, 0)) + Linear(0x1D4F) +
                                         Record(0, 0xFFF0, Counting(16, 0x20)) + END_OF_FILE},
      {"data-after-end.hex", Linear(0x1D00) + Record(0, 0, Counting(16, 0)) + END_OF_FILE + Linear(0x1D00) +
                                 Record(0, 0x0040, Counting(16, 5))},
      {"longest-record.hex", Linear(0x1D00) + Record(0, 0, Counting(121, 0)) + END_OF_FILE},
      {"too-long-record.hex", Linear(0x1D00) + Record(0, 0, Counting(122, 0)) + END_OF_FILE},
      {"lower-case.hex", ":020000041d00dd\n:0400000001020304f2\n:00000001ff\n"},
      {"truncated.hex", Linear(0x1D00) + Record(0, 0, Counting(16, 0)).substr(0, 20)},
      {"blank-and-ctrl-z.hex", small + "\n\n\x1a" + Record(0, 0, Counting(4, 0))},
  };
  Seeds seeds;
  for (const auto& [name, text] : texts) seeds.emplace_back(name, Bytes(text.begin(), text.end()));

  // Fragments of sample firmware from the generator, with its variations and
  // its two defects.
  struct Generated {
    const char* name;
    HexGenOptions options;
  };
  HexGenOptions base;
  base.size = 768;
  // Each variation changes its own copy of the base options, so none carries over into the next.
  const auto with = [base](auto change) {
    HexGenOptions options = base;
    change(options);
    return options;
  };
  const Generated generated[] = {
      {"generated-mixed.hex", base},
      {"generated-crlf-bit31.hex", with([](HexGenOptions& o) { o.crlf = true, o.bit31 = true; })},
      {"generated-boot-records.hex",
       with([](HexGenOptions& o) { o.bootRecords = true, o.records = HexGenOptions::Records::Size32; })},
      {"generated-checksum-defect.hex",
       with([](HexGenOptions& o) { o.defect = HexGenOptions::Defect::Checksum; })},
      {"generated-truncated.hex", with([](HexGenOptions& o) { o.defect = HexGenOptions::Defect::Truncate; })},
  };
  for (const Generated& g : generated) {
    GeneratedHex hex;
    std::string error;
    // Options that the generator turns down add no seed, and the rest are still made.
    if (GenerateHex(g.options, hex, &error))
      seeds.emplace_back(g.name, Bytes(hex.text.begin(), hex.text.end()));
  }
  return seeds;
}

// Cuts a byte stream into 64-byte reports, the last filled with 0xFF.
static Bytes AsReports(Bytes stream) {
  // Rounds the size up to whole reports: 65 bytes become 128, 64 stay 64, and an empty stream
  // stays empty.
  stream.resize((stream.size() + 63) / 64 * 64, 0xFF);
  return stream;
}

static Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Seeds AnswerSeeds() {
  const Bytes version = FramedPacket({BOOTCMD_VERSION, 1, 10});
  // A packet of 252 gathered bytes is the longest that ReferenceFrameDecoder can accept, because
  // it clears its buffer on the next byte once 253 are in it.
  const Bytes longest = FramedPacket(Counting(250, 0));  // 252 bytes with the CRC
  Bytes splitAfterDle = FramedPacket({BOOTCMD_VERSION, 1, 10});
  // With 62 bytes in front, the frame's second byte is the 64th of the stream, so the byte it
  // escapes arrives in the next report and the escape state has to last across the two.
  splitAfterDle.insert(splitAfterDle.begin(), 63 - 1, 0xFF);  // its first DLE ends the first report
  return {
      {"version", AsReports(version)},
      {"erase-write-crc",
       Join({AsReports(FramedPacket({BOOTCMD_ERASE})), AsReports(FramedPacket({BOOTCMD_WRITE})),
             AsReports(FramedPacket({BOOTCMD_CRC, 0x34, 0x12}))})},
      {"two-in-one-report", AsReports(Join({FramedPacket({BOOTCMD_WRITE}), FramedPacket({BOOTCMD_WRITE})}))},
      {"split-after-dle", AsReports(splitAfterDle)},
      {"longest-packet", AsReports(longest)},
      {"noise-then-frame", AsReports(Join({Counting(40, 0xF0), version}))},
      {"unknown-command", AsReports(FramedPacket({7, 0x10, 0x04, 0x01}))},
  };
}

// The settings that lead a bootloader target input: no faults, version 1.10.
static const Bytes NO_FAULTS = {0x00, 1, 10, 0, 0, 0, 0};

// Packs records as raw bytes behind the command: the colon is skipped and each digit pair becomes
// one byte. The loop bound stops short of the newline, so the end record adds just 00 00 00 01 FF.
static Bytes WritePacket() {
  Bytes packet = {BOOTCMD_WRITE};
  const auto add = [&packet](const std::string& line) {
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      packet.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
  };
  add(Linear(0x1D00));
  // These two records fill 48 bytes without a gap, 32 at offset 0 and 16 at 0x20, the same range
  // that the update seed's CRC request covers.
  add(Record(0, 0x0000, Counting(32, 0)));
  add(Record(0, 0x0020, Counting(16, 0x10)));
  add(END_OF_FILE);
  return packet;
}

// Both numbers go low byte first, so 0x9D000000 is sent as 00 00 00 9D. Two zero bytes follow
// them, which makes 11 bytes with the command.
static Bytes CrcRequest(std::uint32_t start, std::uint32_t length) {
  return {BOOTCMD_CRC,
          static_cast<std::uint8_t>(start),
          static_cast<std::uint8_t>(start >> 8),
          static_cast<std::uint8_t>(start >> 16),
          static_cast<std::uint8_t>(start >> 24),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 24),
          0x00,
          0x00};
}

Seeds RequestSeeds() {
  Bytes faulty = NO_FAULTS;
  faulty[0] = 0x01 | 0x04 | 0x20;  // answers twice, silent before request 2, a changed byte
  faulty[3] = 0x10, faulty[6] = 0x9D;
  // One whole update in order: version, erase, write, then the CRC of what was written, each
  // request in reports of its own.
  const Bytes update =
      Join({AsReports(FramedPacket({BOOTCMD_VERSION})), AsReports(FramedPacket({BOOTCMD_ERASE})),
            AsReports(FramedPacket(WritePacket())), AsReports(FramedPacket(CrcRequest(0x9D000000u, 48)))});
  // The settings are joined without padding, so the first report starts at offset 7. The request
  // past the flash runs from 0x9D4FFFF0 for 64 bytes and so ends at 0x9D500030.
  return {
      {"update", Join({NO_FAULTS, update})},
      {"version-twice", Join({NO_FAULTS, AsReports(FramedPacket({BOOTCMD_VERSION})),
                              AsReports(FramedPacket({BOOTCMD_VERSION}))})},
      {"crc-of-boot-flash", Join({NO_FAULTS, AsReports(FramedPacket(CrcRequest(0xBFC00000u, 0x3000)))})},
      {"crc-past-the-flash", Join({NO_FAULTS, AsReports(FramedPacket(CrcRequest(0x9D4FFFF0u, 0x40)))})},
      {"update-with-faults", Join({faulty, update})},
      {"unknown-command", Join({NO_FAULTS, AsReports(FramedPacket({9, 1, 2}))})},
  };
}
