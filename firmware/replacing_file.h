#pragma once
#include <cstddef>
#include <string>

// A file that takes the place of the one a path names only once it is whole.
// It is written to "<target>.<pid>.part" beside the target (a symbolic link
// is followed to the file it names, a dangling one as well, and a loop is
// refused), synced, then renamed over the target, whose mode (and owner,
// where permitted) it keeps. On any failure, or when the object goes without
// Commit, the part is removed and the target is left as it was. Parts beside
// the target that processes no longer running left behind (a crash, SIGKILL)
// are removed when the next one is opened.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False with *why: the target is no regular file ("is a directory", "is
  // not a regular file"), the links loop, or the part cannot be created.
  bool Open(const std::string& path, std::string* why);
  bool Write(const void* data, std::size_t size, std::string* why);
  // Syncs the part and renames it over the target.
  bool Commit(std::string* why);
  // Removes the part; the target is left as it was.
  void Discard();

  // The file replaced: the path with its links followed.
  const std::string& Target() const { return m_target; }

 private:
  int m_fd = -1;
  std::string m_target;
  std::string m_part;
};

// The file a path names at the end of its links, or the path itself when it
// names nothing yet; false with *why when the links loop.
bool FollowLinks(const std::string& path, std::string& target, std::string* why);

// Both paths name one file: an existing one (through links, hard links too),
// or the same place where none is yet.
bool SameFile(const std::string& first, const std::string& second);
