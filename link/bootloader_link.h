#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clock/clock.h"
#include "firmware/hex_file.h"
#include "hid/hid_device.h"
#include "link/link_sizes.h"
#include "protocol/bootloader_commands.h"
#include "ui/window_handle.h"

// Posted by the worker. WM_BOOT_RESPONSE: wParam is the answer's command byte,
// the message carries a copy of the answer's payload (the bytes after the
// command byte, up to the packet CRC; payloadLength may be 0).
// WM_BOOT_NO_RESPONSE: wParam is the command whose tries all went unanswered;
// no payload.
inline constexpr std::uint32_t WM_BOOT_RESPONSE = WM_USER + 1;
inline constexpr std::uint32_t WM_BOOT_NO_RESPONSE = WM_USER + 2;

// Brings the process-wide buffers of the link (s_packet, s_dlePending,
// s_retryDeadline) and of the firmware reader back to how a fresh process has
// them. For a process that runs several updates in turn (the tests), so that
// each starts as it would alone; no link may be in use.
void ResetProcessBuffers();

// The window's one connection to the unit's bootloader: owns the firmware
// file and the transport, builds command frames and runs the worker thread
// that sends them on their retry schedule and carries the write phase.
class CBootloaderLink {
 public:
  // The retry schedule and the worker's rests run on clock.
  explicit CBootloaderLink(IHidPlatform& platform, IClock& clock = RealClock());
  ~CBootloaderLink();
  CBootloaderLink(const CBootloaderLink&) = delete;
  CBootloaderLink& operator=(const CBootloaderLink&) = delete;

  // Loads and validates the firmware file at path. False when it cannot be
  // opened or fails validation; GetLoadFailure() then says why. It also says
  // why a later build was refused because the file changed since.
  bool LoadHexFile(const char* path);
  // The keys the next load checks the file's signature against.
  void TrustKeys(TrustedKeys keys);
  const std::string& GetLoadFailure() const;
  // Whether the last load opened the file: a refused file was opened, a
  // missing or unreadable one was not.
  bool WasHexFileOpened() const;
  // What the load's reading found of the file that passed validation; false
  // when none did.
  bool GetFileFacts(FirmwareFacts& facts) const;

  int OpenDevice(int vendorId, int productId, WindowHandle window);
  int IsAttached() const;
  void CloseDevice();
  HidOpenOutcome GetOpenOutcome() const;
  const std::string& GetOpenError() const;
  const std::string& GetRefusedPath() const;
  int GetUnitsFound() const;
  const std::string& GetOpenedPath() const;
  bool IsOpenedUnitListed();

  void StartWorker(WindowHandle window);
  // Returns as soon as the worker has left its loop.
  void StopWorker();

  // False when no frame could be built; for BOOTCMD_WRITE and BOOTCMD_CRC
  // also when the file no longer holds the text that passed validation.
  bool BuildCommand(std::uint8_t command, std::uint16_t tries, std::uint16_t interval);
  void GetProgress(std::int32_t& position, std::int32_t& range) const;
  // The image CRC the last CRC request carried (built now when none was).
  std::uint16_t GetImageCrc();

 private:
  // Tests reach the decoder and the built frame through this.
  friend struct BootloaderLinkProbe;

  enum TxState : std::int32_t { TX_IDLE = 0, TX_WAITING = 1 };

  friend void ResetProcessBuffers();
  static void ResetPacketBuffer();

  static void WorkerProc(CBootloaderLink* link);
  // One pass of the worker's loop: a read, a transmit step, and the rest
  // after a pass that neither read nor sent.
  void WorkerPass();
  // True when a report was read.
  bool ReceiveStep();
  // True when a report of the frame was sent.
  bool TransmitStep();
  void DispatchResponse();
  void PostNoResponse();
  void ClearRetry();
  void DecodeBytes(const std::uint8_t* data, std::uint16_t count);
  int WriteFrame(const std::uint8_t* data, int length);
  // The send's guards against stale reports; the caller holds m_lock.
  void DrainStaleLocked();
  void AwaitQuietLocked();
  void TakeStale(const std::uint8_t* report);
  int ReadReport(std::uint8_t* buffer, int capacity);

  // The build itself; the caller holds m_lock.
  bool BuildLocked(std::uint8_t command, std::uint16_t tries, std::uint16_t interval);
  void ArmRetries(std::uint16_t tries, std::uint16_t interval);
  bool PackWriteRecords(std::uint32_t& n, std::int32_t& recordsSent);
  void PrepareNextWritePacket();
  bool BuildCheckedImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);
  void NoteFileChanged();
  enum class WritePhase { NextPacketBuilt, Ended };
  WritePhase ContinueWritePhaseLocked();

  // Guards the frame, the retry state, the packet buffer and the file reader:
  // BuildCommand and TransmitStep each hold it for their whole run, so a
  // transmit step sees either the old frame with its tries or the new one.
  mutable std::mutex m_lock;

  IClock& m_clock;
  std::unique_ptr<std::thread> m_pWorker;
  std::atomic<WindowHandle> m_hTargetWnd{};
  std::uint8_t m_txFrame[TX_FRAME_SIZE] = {};
  std::uint16_t m_txLength = 0;
  // Decoder state; touched by the worker only.
  std::uint8_t m_rxBuffer[RX_BUFFER_SIZE] = {};
  std::uint16_t m_rxLength = 0;
  bool m_frameReceived = false;
  // Set by each drain at a send: bytes count only from the next unescaped
  // SOH on.
  bool m_awaitingSoh = false;
  // Atomic as well as guarded, so that GetProgress reads them without waiting
  // for a transmit step.
  std::atomic<std::uint16_t> m_triesLeft{0};
  std::atomic<std::uint8_t> m_command{0};
  std::atomic<std::uint16_t> m_triesTotal{0};
  bool m_noResponse = false;  // worker only
  // The current frame has been sent and no answer to it was taken yet: only
  // then can an answer with its command byte be its answer.
  bool m_requestOut = false;
  TxState m_txState = TX_IDLE;
  std::uint16_t m_interval = 0;
  CHexFile m_hexFile;
  bool m_rewindOnWrite = true;
  std::atomic<bool> m_stopRequested{false};
  CHidDevice m_hidDevice;

  // A record read from the file that did not fit the last write packet; it
  // leads the next one. Cleared whenever the file is repositioned.
  std::uint8_t m_heldRecord[WRITE_RECORD_MAX_BYTES] = {};
  std::uint16_t m_heldLength = 0;
  // Records that have gone into write packets since the rewind.
  std::atomic<std::int32_t> m_recordsSent{0};
  // The write packet after the one in flight, packed while the unit programs
  // that one; any other build drops it.
  enum class NextPacket { None, Packed, PhaseEnds };
  NextPacket m_nextPacket = NextPacket::None;
  std::uint8_t m_nextFrame[TX_FRAME_SIZE] = {};
  std::uint16_t m_nextLength = 0;
  std::int32_t m_nextRecordsSent = 0;
  bool m_fileOpened = false;
  // True only after the file was opened and passed validation.
  bool m_fileLoaded = false;
  // A pass over the file read other text than the one validated.
  bool m_fileChanged = false;
  // The image CRC of the last CRC request's build.
  bool m_imageCrcBuilt = false;
  std::uint16_t m_imageCrc = 0;
  std::string m_loadFailure;
};
