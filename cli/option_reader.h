#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Usage errors end every executable here with this status (EX_USAGE).
inline constexpr int USAGE_STATUS = 64;

// Reads a command line through CLI11 under the rules every executable here
// shares: "--name value" or "--name=value" ("-n value" for a short name),
// each option at most once, a value never taken from the option after it
// (one that starts with '-' is given as --name=VALUE), short options
// grouped as the tools users know take them ("-nq", "-vv", "-fFILE", "-w60"),
// and the first fault named in plain words.
class OptionReader {
 public:
  OptionReader();
  ~OptionReader();
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  // -h, --help, -V and --version, which every executable takes.
  void HelpAndVersion(bool& help, bool& version);
  // names as CLI11 takes them, e.g. "-h,--help".
  void Switch(const std::string& names, bool& given);
  // The value is left as it was when the option is absent.
  void Value(const std::string& names, std::string& value);
  // A value that may come more than once; values holds each, in order.
  void Values(const std::string& names, std::vector<std::string>& values);
  // "--name" alone or "--name=value": given says whether it came, value is
  // what followed the '=' (left as it was when nothing did). A number after
  // it ("--name 60") is its value too, so that the space a user types does
  // not turn it into an operand; any other next argument is not.
  void OptionalValue(const std::string& names, bool& given, std::string& value);
  // A switch that may come more than once ("-v -v" or "-vv"); count is how
  // often it came.
  void Count(const std::string& names, int& count);
  // Arguments that are no option, in order; without this, any is refused.
  void Operands(const std::string& name, std::vector<std::string>& operands);

  // Reads the arguments after the program's name; empty when they are
  // sound, else why they are refused.
  std::string Read(std::span<const char* const> arguments);

 private:
  enum class Kind { Switch, Value, Values, OptionalValue, Count };
  struct Named {
    CLI::Option* option;
    Kind kind;
    bool* given = nullptr;                       // OptionalValue only
    std::string* value = nullptr;                // OptionalValue only
    std::vector<std::string>* values = nullptr;  // Values only
  };
  // The option of this name ("--name" or "-n"); nullptr for none.
  const Named* Find(std::string_view name) const;
  // Splits each group of short options into one argument per option (and
  // the value a group ends in); why, when a letter names no option.
  std::string Ungroup(std::span<const char* const> given, std::vector<std::string>& out) const;
  std::unique_ptr<CLI::App> m_pApp;
  std::vector<Named> m_options;
};

// The arguments after the program's name.
std::span<const char* const> ArgumentsOf(int argc, const char* const* argv);

// Says why the arguments are refused and where the usage is; USAGE_STATUS.
int RefuseArguments(const char* program, const std::string& why);

// Prints "PROGRAM VERSION" as --version shows it; 0, the status to end with.
int PrintVersion(const char* program);
