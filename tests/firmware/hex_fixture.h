#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A record line with its checksum computed, without line end.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);
// Extended Linear Address record for an upper address half.
std::string LinearRecord(std::uint16_t upper);
std::string DataRecord(std::uint16_t address, const std::vector<std::uint8_t>& data);
inline const std::string END_RECORD = ":00000001FF";

// Lines joined with LF (each ended, the last one too).
std::string Lines(const std::vector<std::string>& lines);

// Writes content to a file of its own in the test temp directory; returns
// its path. Names are unique per test process.
std::string WriteFixture(const std::string& content);
