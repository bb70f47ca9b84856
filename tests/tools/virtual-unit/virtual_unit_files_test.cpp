// The files kelvox-virtual-unit writes: only regular ones, and a FIFO or a
// directory refused at once by what it is, never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/virtual-unit/report_server.h"

namespace {

TEST(VirtualUnitFiles, SavesTheImageAreaOnlyIntoARegularFile) {
  const std::string dir = ::testing::TempDir();
  const std::string stem = dir + "kelvox_vu_" + std::to_string(::getpid());
  const std::string fifo = stem + ".fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* fault;  // nullptr: saved
  } cases[] = {
      {stem + ".bin", nullptr},
      {fifo, "is not a regular file"},
      {dir, "is a directory"},
  };
  const ReportServer server;
  for (const auto& c : cases) {
    std::string error;
    const bool saved = server.SaveImageArea(c.path, &error);
    if (c.fault == nullptr) {
      EXPECT_TRUE(saved) << error;
      EXPECT_EQ(std::filesystem::file_size(c.path), BootloaderModel::IMAGE_SIZE);
    } else {
      EXPECT_FALSE(saved) << c.path;
      EXPECT_EQ(error, c.path + ": " + c.fault);
    }
  }
  ::unlink(fifo.c_str());
  ::unlink((stem + ".bin").c_str());
}

}  // namespace
