#pragma once
// What kelvox-station's command line asks: the line's options, read by
// kelvox-flash's own reader so that the rules between them are the same,
// and the window's own.
#include <optional>
#include <span>
#include <string>

#include "app/signing_policy.h"
#include "tools/flash/options/flash_options.h"

struct StationOptions {
  bool help = false;
  bool version = false;
  // The line as kelvox-flash --continuous would run it; its firmwarePath is
  // empty when none was given (the window asks for one).
  FlashOptions line;
  std::optional<std::string> reportPath;  // given: it replaces the remembered one
  std::string port;                       // --port: the line's units on this USB port only
  bool start = false;                     // --start: the line starts with the window
  // The signatures the line trusts and needs: the machine's, with the line's
  // --trusted-key and --require-signature (set by main, not the parser).
  SigningPolicy signing;
};

struct ParsedStation {
  StationOptions options;
  std::string error;  // empty when the arguments are sound
};

ParsedStation ParseStationArguments(std::span<const char* const> arguments);

extern const char* const STATION_USAGE;
