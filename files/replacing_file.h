#pragma once
#include <cstddef>
#include <string>

#include "files/output_path.h"

// A file that takes the place of the one a path names only once it is whole.
// The path is resolved by the kernel (FindOutputPlace): a link to an existing
// file leads to that file, a dangling one to the file the kernel makes for
// it, and a link the kernel refuses to follow is refused. The data goes to
// "<target>.<pid>.part" beside the target, which the writer keeps locked
// (flock) while it writes; it is synced, then renamed over the target, whose
// mode (and owner, where permitted) it keeps. On any failure, or when the
// object goes without Commit, the part is removed and the target is left as
// it was. Parts beside the target that their writer left (a crash, SIGKILL)
// are removed when the next one is opened: only this user's, and only those
// no writer holds locked, wherever it runs.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False with *why: as FindOutputPlace says, or the part cannot be made.
  bool Open(const std::string& path, std::string* why);
  bool Write(const void* data, std::size_t size, std::string* why);
  // Syncs the part and renames it over the target.
  bool Commit(std::string* why);
  // As Commit, where the target's name is still free, and hands over the
  // file's descriptor (read and write, still locked), -1 on failure; when
  // another file took the name meanwhile, nameTaken is set and the part is
  // removed.
  int CommitNew(std::string* why, bool& nameTaken);
  // Removes the part; the target is left as it was.
  void Discard();

  // A part is being written.
  bool IsOpen() const { return m_fd >= 0; }
  // The path it was last opened on.
  const std::string& Target() const { return m_path; }

 private:
  bool Finish(std::string* why, unsigned flags, bool& nameTaken, bool keep);

  int m_fd = -1;  // the part, locked
  OutputPlace m_place;
  std::string m_part;  // its name beside the target
  std::string m_path;
};
