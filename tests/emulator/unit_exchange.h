#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulator/bootloader_model.h"

// Helpers that talk to the unit the way the tool does, written apart from the
// link and the firmware reader so that the unit is checked against them.

using Bytes = std::vector<std::uint8_t>;
using Report = std::array<std::uint8_t, 64>;

// The frame of a request: command, payload, CRC low first, escaped.
Bytes RequestFrame(std::uint8_t command, const Bytes& payload = {});
// A packet as the unit must answer it: the body and its CRC, low first.
Bytes WithCrc(Bytes body);
// A frame cut into 64-byte report payloads, the last filled with 0xFF.
std::vector<Report> ReportsOf(const Bytes& frame);
// The CRC request payload for a range (the tool's CRC field left 0).
Bytes CrcPayload(std::uint32_t start, std::uint32_t length);

// Decodes answer reports into packets (command, payload, CRC); a packet whose
// CRC fails is kept with crcOk false.
struct AnswerPacket {
  Bytes bytes;
  bool crcOk = false;
};
std::vector<AnswerPacket> DecodeAnswers(const std::vector<Report>& reports);

// Sends a frame to the model and returns every answer report due by now.
std::vector<Report> Exchange(BootloaderModel& model, const Bytes& frame);
// The same, decoded; answers whose CRC fails are left out.
std::vector<Bytes> ExchangePackets(BootloaderModel& model, const Bytes& frame);

// Intel HEX lines with their checksums: any record; an Extended Linear
// Address record; a data record of count bytes first, first + 7, ...
std::string HexLine(unsigned type, unsigned address, const Bytes& data);
std::string Linear(unsigned value);
std::string Data(unsigned address, std::size_t count, std::uint8_t first);

// Intel HEX text to raw records (count, address, type, data, checksum), one
// per line that starts with ':'.
std::vector<Bytes> RecordsOfHex(const std::string& text);
// Write packet payloads: the records in order, at most eleven to a packet.
std::vector<Bytes> WritePayloads(const std::vector<Bytes>& records);
// Where the image build puts the records' data: image-area address to byte.
std::map<std::uint32_t, std::uint8_t> PlacedBytes(const std::vector<Bytes>& records);
