#pragma once
#include <string>

#include "files/replacing_file.h"

class BootloaderModel;

// The virtual unit's flash to and from raw files of its image area
// (0x9D000000 on, byte for byte).

// Presets the image area from path, as an earlier firmware would have left
// it; a shorter file leaves the rest erased. False with *why when the file
// cannot be read; *tooLarge tells a file larger than the area apart.
bool PresetFlashFromFile(BootloaderModel& model, const std::string& path, std::string* why, bool* tooLarge);

// The file --save-flash names. The file beside it is created before the run,
// so that a path that cannot be written fails before anything is sent to the
// unit; it is filled when the run has ended and then takes the name given
// (ReplacingFile), so that no half-written dump is ever found under it.
class FlashDumpFile {
 public:
  // Creates the file beside path (the firmware file is kept apart from it
  // as the options are read). False with *why.
  bool Open(const std::string& path, std::string* why);
  // Writes the unit's image area as raw bytes and puts the file in place of
  // path. False with *why; path is then left as it was.
  bool Write(const BootloaderModel& model, std::string* why);
  // Removes the file beside; path is left as it was.
  void Discard();

 private:
  ReplacingFile m_file;
};
