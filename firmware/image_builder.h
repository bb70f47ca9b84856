#pragma once
#include <cstdint>

#include "firmware/record_address.h"

// One build of FlashImage from decoded records, and its check range. Only
// one build is under way at a time: a new builder forgets what the last one
// wrote.
class CImageBuilder {
 public:
  CImageBuilder();

  // Takes one decoded record (count, address, type, data) of which
  // dataBytes data bytes are there: a data record is placed, any other
  // record moves the address bases.
  void Take(const std::uint8_t* record, std::uint32_t dataBytes);
  // Some data byte landed in the image area.
  bool PlacedData() const { return m_placedData; }
  // The check range of what was placed, with the CRC-16 of FlashImage over
  // it. With nothing placed: FLASH_IMAGE_BASE, 0, 0.
  void Finish(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);

 private:
  void Place(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);

  RecordAddressBases m_bases;
  std::uint32_t m_highestEnd = 0;
  std::uint32_t m_lowestAddress = 0xFFFFFFFFu;
  bool m_placedData = false;
};
