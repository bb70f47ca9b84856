#pragma once
#include <cstddef>
#include <string>

// Opens only regular files, and never blocks doing it: a FIFO would wait in
// open for a peer that never comes, and a device such as /dev/zero never
// ends. Both return the descriptor (blocking, close-on-exec), or -1 with
// *why set: "is a directory", "is not a regular file", or the system's error
// text.

// For reading.
int OpenRegularFileToRead(const char* path, std::string* why);
// For writing, and reading back what is there, created when missing (mode
// 0666 before the umask) and not truncated.
int OpenRegularFileToWrite(const char* path, std::string* why);

// Replaces the regular file path (created when missing) by one of size bytes
// of data, whole or not at all (ReplacingFile). False with *why as above, or
// the error of the write.
bool WriteWholeRegularFile(const char* path, const void* data, std::size_t size, std::string* why);
// Reads the whole regular file path into text. False with *why as above.
bool ReadWholeRegularFile(const char* path, std::string& text, std::string* why);
