/*
 * Covers both directions of the test traffic: a request gets its CRC, is escaped into a frame and
 * cut into 64-byte reports, and answer reports pass through a small decoder back into packets.
 * Exchange joins the two around a model. The other functions make Intel HEX text, turn it into raw
 * records, group those into write payloads and work out which byte belongs at which image address.
 * No state is kept between calls.
 */
#include "tests/emulator/unit_exchange.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

Bytes RequestFrame(std::uint8_t command, const Bytes& payload) {
  Bytes packet{command};
  packet.insert(packet.end(), payload.begin(), payload.end());
  const std::uint16_t crc = Crc16(packet.data(), static_cast<std::uint32_t>(packet.size()));
  packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  // Room for the worst case, every byte escaped plus the two frame marks: a 3-byte packet gets 8.
  // The frame is then cut to the length really used.
  Bytes frame(2 * packet.size() + 2);
  std::uint16_t fill = 0;
  EncodeFrame(packet.data(), static_cast<std::uint32_t>(packet.size()), frame.data(), fill);
  frame.resize(fill);
  return frame;
}

Bytes WithCrc(Bytes body) {
  const std::uint16_t crc = Crc16(body.data(), static_cast<std::uint32_t>(body.size()));
  body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  body.push_back(static_cast<std::uint8_t>(crc >> 8));
  return body;
}

std::vector<Report> ReportsOf(const Bytes& frame) {
  std::vector<Report> reports;
  // A frame of 130 bytes gives three reports, the last with 2 frame bytes and 62 of filling. An
  // empty frame gives none.
  for (std::size_t at = 0; at < frame.size(); at += 64) {
    Report report;
    report.fill(0xFF);
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(64, frame.size() - at),
                report.begin());
    reports.push_back(report);
  }
  return reports;
}

// Both numbers go low byte first: 0x9D000000 and 0x80 become 00 00 00 9D 80 00 00 00, then the two
// zero CRC bytes, ten in all.
Bytes CrcPayload(std::uint32_t start, std::uint32_t length) {
  Bytes payload;
  for (std::uint32_t value : {start, length}) {
    for (int shift = 0; shift < 32; shift += 8) {
      payload.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  payload.push_back(0);
  payload.push_back(0);
  return payload;
}

// The state lives outside the report loop, so a packet may span reports. The escape test comes
// first because an escaped byte is data even if it equals a frame mark. A new FRAME_SOH drops a
// half-gathered packet, bytes outside a frame are skipped, and a frame without its end yields
// nothing.
std::vector<AnswerPacket> DecodeAnswers(const std::vector<Report>& reports) {
  std::vector<AnswerPacket> packets;
  Bytes gathered;
  bool inFrame = false;
  bool escape = false;
  for (const Report& report : reports) {
    for (std::uint8_t b : report) {
      if (escape) {
        gathered.push_back(b);
        escape = false;
      } else if (b == FRAME_SOH) {
        gathered.clear();
        inFrame = true;
      } else if (!inFrame) {
      } else if (b == FRAME_DLE) {
        escape = true;
      } else if (b == FRAME_EOT) {
        inFrame = false;
        // Below two bytes this subtraction wraps, but the size test then ends the expression
        // before body is used. Three bytes is the least: a command and its CRC.
        const auto body = static_cast<std::uint32_t>(gathered.size() - 2);
        const bool ok = gathered.size() >= 3 &&
                        Crc16(gathered.data(), body) == (gathered[body] | gathered[body + 1] << 8);
        packets.push_back({gathered, ok});
      } else {
        gathered.push_back(b);
      }
    }
  }
  return packets;
}

std::vector<Report> Exchange(BootloaderModel& model, const Bytes& frame) {
  for (const Report& report : ReportsOf(frame)) {
    model.Receive(report.data(), report.size());
  }
  std::vector<Report> answers;
  Report report;
  while (model.PopAnswerReport(report.data())) {
    answers.push_back(report);
  }
  return answers;
}

std::vector<Bytes> ExchangePackets(BootloaderModel& model, const Bytes& frame) {
  std::vector<Bytes> packets;
  for (const AnswerPacket& answer : DecodeAnswers(Exchange(model, frame))) {
    if (answer.crcOk) {
      packets.push_back(answer.bytes);
    }
  }
  return packets;
}

std::string HexLine(unsigned type, unsigned address, const Bytes& data) {
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = text;
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  for (std::uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  // The checksum brings the sum of all record bytes to 0 modulo 256. Linear(0x1D00) sums to 02 +
  // 04 + 1D = 23, so it ends in DD. The outer mask turns 0x100 into 00 when the sum is already 0.
  std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text + "\n";
}

std::string Linear(unsigned value) {
  return HexLine(4, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

std::string Data(unsigned address, std::size_t count, std::uint8_t first) {
  Bytes data(count);
  for (std::size_t i = 0; i < count; ++i) {
    data[i] = static_cast<std::uint8_t>(first + i * 7);
  }
  return HexLine(0, address, data);
}

std::vector<Bytes> RecordsOfHex(const std::string& text) {
  std::vector<Bytes> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != ':') {
      continue;
    }
    Bytes record;
    // Stops before an unpaired last character, so a carriage return at the end of a line is
    // ignored.
    for (std::size_t at = 1; at + 1 < line.size(); at += 2) {
      record.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
    }
    records.push_back(record);
  }
  return records;
}

std::vector<Bytes> WritePayloads(const std::vector<Bytes>& records) {
  std::vector<Bytes> payloads;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Twelve records give payloads of eleven and one. No records give no payload, so a caller that
    // takes element 0 needs at least one record.
    if (i % 11 == 0) {
      payloads.emplace_back();
    }
    payloads.back().insert(payloads.back().end(), records[i].begin(), records[i].end());
  }
  return payloads;
}

std::map<std::uint32_t, std::uint8_t> PlacedBytes(const std::vector<Bytes>& records) {
  std::map<std::uint32_t, std::uint8_t> placed;
  std::uint64_t base = 0;
  for (const Bytes& record : records) {
    const unsigned count = record[0];
    const unsigned type = record[3];
    const unsigned value = count >= 2 ? record[4] * 256u + record[5] : 0;
    if (type == 0) {
      // After Linear(0x1D00) the base is 0x1D000000, and setting the top bit puts offset 0x20 at
      // 0x9D000020. The sum wraps at 32 bits first.
      const std::uint64_t address = ((base + record[1] * 256u + record[2]) % 0x100000000u) | 0x80000000u;
      // A record must lie wholly inside the image area; one that crosses its end is left out
      // entirely. Where records overlap, the later one wins.
      if (address >= 0x9D000000u && address + count <= 0x9D500000u) {
        for (unsigned i = 0; i < count; ++i) {
          placed[static_cast<std::uint32_t>(address + i)] = record[4 + i];
        }
      }
    } else if (type == 2) {
      base = value * 256u;
    } else if (type == 4) {
      base = value * 65536u;
    } else {
      base = 0;
    }
  }
  return placed;
}
