#pragma once
#include <cstddef>
#include <cstdint>

// The bodies of the fuzz targets. libFuzzer drives each from its own
// executable; the normal suite replays found inputs and seeds through them.
void CheckHexFileInput(const std::uint8_t* data, std::size_t size);
void CheckFrameDecoderInput(const std::uint8_t* data, std::size_t size);
void CheckBootloaderModelInput(const std::uint8_t* data, std::size_t size);
