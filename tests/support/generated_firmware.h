#pragma once
// A firmware file of kelvox-hexgen's generator, written for a test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/hexgen/hex_generator.h"

// Writes the file the options describe at path; what the generator knows of it.
inline GeneratedHex WriteGeneratedHex(const std::filesystem::path& path, const HexGenOptions& options) {
  GeneratedHex hex;
  std::string error;
  EXPECT_TRUE(GenerateHex(options, hex, &error)) << error;
  std::ofstream(path, std::ios::binary) << hex.text;
  return hex;
}
