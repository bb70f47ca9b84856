#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The seed corpora of the fuzz targets, made by our own record and frame
// writers: named inputs for each target.
using Bytes = std::vector<std::uint8_t>;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

// Small firmware texts of every record type, well-formed and broken.
Seeds HexSeeds();
// Answer frames as the input reports they arrive in.
Seeds AnswerSeeds();
// Request frames as output-report payloads, led by the bootloader target's
// fault settings.
Seeds RequestSeeds();
