#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. Called
// first thing in every executable: a process started with standard output
// closed would otherwise get descriptor 1 for the first file it opens, and
// write its log into that file.
void EnsureStandardDescriptors();
