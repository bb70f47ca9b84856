#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Writes small Intel HEX files for the link tests and keeps, beside the text,
// what the unit's flash must hold after the file was written: the expectation
// comes from the records as they were made, not from reading the file back.
class HexFixture {
 public:
  HexFixture& Linear(std::uint16_t upper);  // Extended Linear Address
  HexFixture& Data(std::uint16_t offset, const std::vector<std::uint8_t>& bytes);
  HexFixture& Line(const std::string& text);  // taken as it is
  HexFixture& End();

  const std::string& Text() const { return m_text; }
  // Flash address (bit 31 set) to byte, later records winning.
  const std::map<std::uint32_t, std::uint8_t>& Expected() const { return m_expected; }
  int Records() const { return m_records; }

  // Writes the text to a new file in the test's temporary directory.
  std::string WriteFile(const std::string& name) const;

 private:
  void Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& bytes);

  std::string m_text;
  std::map<std::uint32_t, std::uint8_t> m_expected;
  std::uint32_t m_linearBase = 0;
  int m_records = 0;
};

// The record bytes of each record line of a hex text, in file order.
std::vector<std::vector<std::uint8_t>> RecordsOfText(const std::string& hexText);

// The same expectation read from any Intel HEX text by a small decoding of
// its own (types 0, 2 and 4), for files this test did not make.
std::map<std::uint32_t, std::uint8_t> ExpectedFlashOf(const std::string& hexText);

// A firmware of `count` 16-byte data records (plus its address and end
// records) in the image area, with data that varies from record to record.
HexFixture SmallFirmware(int dataRecords, std::size_t bytesPerRecord = 16);
