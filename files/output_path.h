#pragma once
#include <sys/stat.h>

#include <string>

// Where an output path leads, as the kernel resolves it: every link is
// followed by open itself, so that the kernel's rules for links and for
// others' files in sticky world-writable folders (fs.protected_symlinks,
// fs.protected_regular) hold for the tools exactly as for cp.
struct OutputPlace {
  OutputPlace() = default;
  ~OutputPlace();
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;
  OutputPlace(OutputPlace&& other) noexcept;
  OutputPlace& operator=(OutputPlace&& other) noexcept;

  int folder = -1;      // the folder the file is (or will be) in, O_PATH
  std::string name;     // its name in that folder
  bool exists = false;  // a regular file is there; file is its status
  // The kernel made the file just now, at the end of a dangling link: it is
  // this object's to take away again if nothing is written.
  bool made = false;
  struct stat file {};
};

// Finds the place of path's file. A link to an existing regular file leads
// to that file; a dangling one gets its file made where the kernel allows
// it. False with *why: "is a directory", "is not a regular file", or the
// system's text (a loop, a link or file the kernel refuses to follow or
// open, a missing folder).
bool FindOutputPlace(const std::string& path, OutputPlace& place, std::string* why);

// Both paths name one file: an existing one (through links, hard links too),
// or one name in one folder where none is yet.
bool SameFile(const std::string& first, const std::string& second);
