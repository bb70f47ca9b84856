#pragma once
#include <string>

class BootloaderModel;

// The virtual unit's flash to and from raw files of its image area
// (0x9D000000 on, byte for byte).

// Presets the image area from path, as an earlier firmware would have left
// it; a shorter file leaves the rest erased. False with *why when the file
// cannot be read; *tooLarge tells a file larger than the area apart.
bool PresetFlashFromFile(BootloaderModel& model, const std::string& path, std::string* why, bool* tooLarge);

// The file --save-flash names. It is opened before the run, so that a path
// that cannot be written fails before anything is sent to the unit, and
// filled when the run has ended.
class FlashDumpFile {
 public:
  FlashDumpFile() = default;
  ~FlashDumpFile();
  FlashDumpFile(const FlashDumpFile&) = delete;
  FlashDumpFile& operator=(const FlashDumpFile&) = delete;

  // Opens (creating, not yet truncating) path. False with *why on failure,
  // also when path is the firmware file itself, which the dump would destroy.
  bool Open(const std::string& path, const std::string& firmwarePath, std::string* why);
  // Replaces the file's content with the unit's image area as raw bytes.
  bool Write(const BootloaderModel& model, std::string* why);

 private:
  int m_fd = -1;
};
