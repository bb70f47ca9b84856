#pragma once
#include <string>

// The directory of the running executable with its trailing '/', from
// /proc/self/exe; empty when that cannot be read.
std::string ExecutableDirectory();
