#pragma once
#include <string>

// Opens only regular files, and never blocks doing it: a FIFO would wait in
// open for a peer that never comes, and a device such as /dev/zero never
// ends. Both return the descriptor (blocking, close-on-exec), or -1 with
// *why set: "is a directory", "is not a regular file", or the system's error
// text.

// For reading.
int OpenRegularFileToRead(const char* path, std::string* why);
// For writing, created when missing (mode 0666 before the umask) and not
// truncated.
int OpenRegularFileToWrite(const char* path, std::string* why);
