// The link's command builds: the packet in the process-wide buffer, its
// frame and its retry schedule, the write phase's packets from the file and
// the image the CRC request and the verdict rest on.
#include <algorithm>

#include "link/bootloader_link.h"
#include "protocol/crc16.h"
#include "protocol/frame_encoding.h"

namespace {

// One link per process, so it exists once; used under the link's lock.
std::uint8_t s_packet[TX_PACKET_SIZE];

// The two CRC bytes in a frame: both plain, or both escaped.
constexpr std::uint32_t FRAMED_CRC_MIN = 2;
constexpr std::uint32_t FRAMED_CRC_MAX = 4;

constexpr const char* FILE_CHANGED =
    "The firmware file changed after it was checked: flash the unit again from an unchanged file";

// Frame bytes the packet CRC takes: each byte escaped or not.
std::uint32_t FramedCrcLength(std::uint16_t crc) {
  return FRAMED_CRC_MIN + (NeedsEscape(static_cast<std::uint8_t>(crc)) ? 1 : 0) +
         (NeedsEscape(static_cast<std::uint8_t>(crc >> 8)) ? 1 : 0);
}

std::uint32_t AppendLe(std::uint8_t* packet, std::uint32_t n, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    packet[n++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return n;
}

}  // namespace

void CBootloaderLink::ResetPacketBuffer() {
  std::fill(std::begin(s_packet), std::end(s_packet), std::uint8_t{0});
}

bool CBootloaderLink::BuildCommand(std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  bool built = false;
  {
    const std::lock_guard lock(m_lock);
    built = BuildLocked(command, tries, interval);
  }
  // The new frame goes out now, not when the worker's read runs out.
  m_hidDevice.WakeReader();
  return built;
}

bool CBootloaderLink::BuildLocked(std::uint8_t command, std::uint16_t tries, std::uint16_t interval) {
  m_txLength = 0;
  m_command = command;
  m_requestOut = false;
  m_nextPacket = NextPacket::None;  // any build moves the file or starts over
  std::uint32_t n = 0;
  switch (command) {
    case BOOTCMD_VERSION:
    case BOOTCMD_ERASE:
      s_packet[n++] = command;
      break;
    case BOOTCMD_WRITE: {
      s_packet[n++] = command;
      std::int32_t recordsSent = m_recordsSent;
      const bool packed = PackWriteRecords(n, recordsSent);
      m_recordsSent = recordsSent;
      if (!packed) {
        return false;
      }
      break;
    }
    case BOOTCMD_CRC: {
      std::uint32_t start = 0;
      std::uint32_t length = 0;
      std::uint16_t crc = 0;
      if (!BuildCheckedImage(start, length, crc)) {
        return false;
      }
      s_packet[n++] = command;
      n = AppendLe(s_packet, n, start, 4);
      n = AppendLe(s_packet, n, length, 4);
      n = AppendLe(s_packet, n, crc, 2);
      break;
    }
    default:
      return false;
  }
  n = AppendPacketCrc(s_packet, n);
  EncodeFrame(s_packet, n, m_txFrame, m_txLength);
  ArmRetries(tries, interval);
  return true;
}

// Armed only once the frame is complete: a transmit step never sees a frame
// being built with tries to send.
void CBootloaderLink::ArmRetries(std::uint16_t tries, std::uint16_t interval) {
  m_triesLeft = tries;
  m_triesTotal = tries;
  m_interval = interval;
}

// While the unit programs the packet just sent, the next one is packed, so
// that it goes out the moment the answer comes. The caller holds m_lock.
void CBootloaderLink::PrepareNextWritePacket() {
  std::uint32_t n = 0;
  s_packet[n++] = BOOTCMD_WRITE;
  m_nextRecordsSent = m_recordsSent;
  m_rewindOnWrite = false;
  const bool packed = PackWriteRecords(n, m_nextRecordsSent);
  m_rewindOnWrite = true;
  if (!packed) {
    m_nextPacket = NextPacket::PhaseEnds;
    return;
  }
  n = AppendPacketCrc(s_packet, n);
  m_nextLength = 0;
  EncodeFrame(s_packet, n, m_nextFrame, m_nextLength);
  m_nextPacket = NextPacket::Packed;
}

// After an accepted write answer: the next packet, packed already or from
// where the file stands, or the end of the phase. The caller holds m_lock.
CBootloaderLink::WritePhase CBootloaderLink::ContinueWritePhaseLocked() {
  const NextPacket next = m_nextPacket;
  m_nextPacket = NextPacket::None;
  switch (next) {
    case NextPacket::Packed:
      std::copy_n(m_nextFrame, m_nextLength, m_txFrame);
      m_txLength = m_nextLength;
      m_recordsSent = m_nextRecordsSent;
      m_requestOut = false;
      ArmRetries(m_triesTotal, m_interval);
      return WritePhase::NextPacketBuilt;
    case NextPacket::PhaseEnds:
      m_txLength = 0;
      m_recordsSent = m_nextRecordsSent;
      return WritePhase::Ended;
    case NextPacket::None:
      break;
  }
  m_rewindOnWrite = false;
  const bool built = BuildLocked(BOOTCMD_WRITE, m_triesTotal, m_interval);
  m_rewindOnWrite = true;
  return built ? WritePhase::NextPacketBuilt : WritePhase::Ended;
}

// Fills s_packet behind its command byte with the records of one write
// packet: the held record or the first read (nothing there ends the phase),
// then up to ten more reads. A record that would overflow the packet or the
// frame ends the packet early and is held for the next one. recordsSent
// receives the records gone into packets once this one has gone out.
bool CBootloaderLink::PackWriteRecords(std::uint32_t& n, std::int32_t& recordsSent) {
  if (!m_fileLoaded) {
    return false;
  }
  if (m_rewindOnWrite) {
    if (!m_hexFile.Rewind()) {
      return false;
    }
    m_heldLength = 0;
    recordsSent = 0;
  }
  if (m_heldLength == 0) {
    m_heldLength = m_hexFile.ReadRecord(m_heldRecord, WRITE_RECORD_LINE_LIMIT);
    if (m_heldLength == 0) {
      recordsSent = m_hexFile.GetRecordIndex();
      // The whole file has gone out: it must have been the text checked.
      if (!m_hexFile.FinishPass()) {
        NoteFileChanged();
      }
      return false;
    }
  }
  std::uint32_t frameLength = EncodedFrameLength(s_packet, n);
  std::uint32_t lastRecord = n;
  bool crcMayNotFit = false;
  for (int read = 0; read < WRITE_RECORDS_PER_PACKET && !crcMayNotFit; ++read) {
    if (read > 0) {
      m_heldLength = m_hexFile.ReadRecord(m_heldRecord, WRITE_RECORD_LINE_LIMIT);
      if (m_heldLength == 0) {
        continue;  // not a record: it adds nothing, the reads go on
      }
    }
    const std::uint32_t framedRecord = EncodedFrameLength(m_heldRecord, m_heldLength) - 2;
    if (n + m_heldLength + 2 > TX_PACKET_SIZE ||
        frameLength + framedRecord + FRAMED_CRC_MIN > TX_FRAME_SIZE) {
      break;  // the first record always fits, so the packet is never empty
    }
    // Past this point no further record can fit, whatever the CRC.
    crcMayNotFit = frameLength + framedRecord + FRAMED_CRC_MAX > TX_FRAME_SIZE;
    lastRecord = n;
    std::copy_n(m_heldRecord, m_heldLength, s_packet + n);
    n += m_heldLength;
    frameLength += framedRecord;
    m_heldLength = 0;
  }
  // Only the finished CRC says whether its escapes leave room for the last
  // record; if not, that record leads the next packet.
  if (crcMayNotFit && frameLength + FramedCrcLength(Crc16(s_packet, n)) > TX_FRAME_SIZE) {
    m_heldLength = static_cast<std::uint16_t>(n - lastRecord);
    std::copy_n(s_packet + lastRecord, m_heldLength, m_heldRecord);
    n = lastRecord;
  }
  recordsSent = m_hexFile.GetRecordIndex() - (m_heldLength > 0 ? 1 : 0);
  return true;
}

// The image the CRC request and the verdict rest on. False, with the reason
// kept, when the file no longer holds the text that passed validation.
bool CBootloaderLink::BuildCheckedImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  if (!m_fileLoaded || m_fileChanged) {
    return false;
  }
  const bool unchanged = m_hexFile.VerifiedRange(start, length, crc);
  m_heldLength = 0;  // the proof read the file through
  if (!unchanged) {
    NoteFileChanged();
    return false;
  }
  m_imageCrc = crc;
  m_imageCrcBuilt = true;
  return true;
}

void CBootloaderLink::NoteFileChanged() {
  m_fileChanged = true;
  m_loadFailure = FILE_CHANGED;
}

// The CRC the CRC request carried: its build proved the file unchanged, so
// building the image again would give the same value.
std::uint16_t CBootloaderLink::GetImageCrc() {
  const std::lock_guard lock(m_lock);
  if (!m_imageCrcBuilt) {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    if (!BuildCheckedImage(start, length, crc)) {
      return 0;
    }
  }
  return m_imageCrc;
}
