#include "cli/option_reader.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string_view>

#include "version/product_version.h"

namespace {

bool IsNumber(const char* text) {
  return text != nullptr && *text != '\0' &&
         std::string_view(text).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

OptionReader::OptionReader() : m_pApp(std::make_unique<CLI::App>()) {
  // Each executable names its own help option and prints its own text.
  m_pApp->set_help_flag();
  // Left-overs are named here, in the words of the message, not CLI11's.
  m_pApp->allow_extras();
}

OptionReader::~OptionReader() = default;

void OptionReader::HelpAndVersion(bool& help, bool& version) {
  Switch("-h,--help", help);
  Switch("-V,--version", version);
}

void OptionReader::Switch(const std::string& names, bool& given) {
  m_options.push_back({m_pApp->add_flag(names, given), Kind::Switch});
}

void OptionReader::Value(const std::string& names, std::string& value) {
  // Zero values allowed, so that "--name --other" leaves the other option
  // standing and the missing value is reported as such.
  CLI::Option* option =
      m_pApp->add_option(names, value)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  m_options.push_back({option, Kind::Value});
}

void OptionReader::Values(const std::string& names, std::vector<std::string>& values) {
  // A flag to CLI11, which would take every argument after it; each value
  // is read here, the next argument or what follows the '='.
  m_options.push_back({m_pApp->add_flag(names), Kind::Values, nullptr, nullptr, &values});
}

void OptionReader::OptionalValue(const std::string& names, bool& given, std::string& value) {
  // A flag to CLI11, which keeps "--name value" from taking the value; what
  // follows the '=' is read here, as CLI11 gives a bare flag a value too.
  m_options.push_back({m_pApp->add_flag(names), Kind::OptionalValue, &given, &value});
}

void OptionReader::Count(const std::string& names, int& count) {
  m_options.push_back({m_pApp->add_flag(names, count), Kind::Count});
}

void OptionReader::Operands(const std::string& name, std::vector<std::string>& operands) {
  m_pApp->add_option(name, operands);
}

const OptionReader::Named* OptionReader::Find(std::string_view name) const {
  const bool isLong = name.starts_with("--");
  if (!isLong && !(name.size() == 2 && name[0] == '-')) return nullptr;
  for (const Named& named : m_options) {
    if (isLong ? named.option->check_lname(std::string(name.substr(2)))
               : named.option->check_sname(std::string(name.substr(1)))) {
      return &named;
    }
  }
  return nullptr;
}

std::string OptionReader::Ungroup(std::span<const char* const> given, std::vector<std::string>& out) const {
  bool optionsEnded = false;
  for (const char* argument : given) {
    const std::string_view text = argument == nullptr ? std::string_view{} : argument;
    optionsEnded = optionsEnded || text == "--";
    // "-n=VALUE" is one option with its value, as "--name=VALUE" is.
    if (optionsEnded || text.size() <= 2 || text[0] != '-' || text[1] == '-' || text[2] == '=') {
      out.emplace_back(text);
      continue;
    }
    for (std::size_t at = 1; at < text.size(); ++at) {
      const std::string name = std::string("-") + text[at];
      const Named* named = Find(name);
      if (named == nullptr)
        return "unknown option " + name + (text.size() > 2 ? " in " + std::string(text) : "");
      out.push_back(name);
      const std::string_view rest = text.substr(at + 1);
      // A value option takes the rest of its group as its value ("-fFILE");
      // an optional value only a number ("-w60").
      const bool restIsValue = named->kind == Kind::Value || named->kind == Kind::Values ||
                               (named->kind == Kind::OptionalValue && IsNumber(std::string(rest).c_str()));
      if (!rest.empty() && restIsValue) {
        out.emplace_back(rest);
        break;
      }
    }
  }
  return {};
}

std::string OptionReader::Read(std::span<const char* const> given) {
  // Grouped short options first ("-nq" is -n -q), as the tools users know
  // take them.
  std::vector<std::string> ungrouped;
  if (std::string why = Ungroup(given, ungrouped); !why.empty()) return why;
  std::vector<const char*> pointers;
  pointers.reserve(ungrouped.size());
  for (const std::string& argument : ungrouped) pointers.push_back(argument.c_str());
  const std::span<const char* const> arguments(pointers);
  // What CLI11 would read otherwise: "--switch=false" as a value of the
  // switch, "--name -x" or "--name -1" as the value -x or -1.
  std::vector<bool> taken(arguments.size(), false);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view text = arguments[i];
    if (text == "--") break;
    const std::size_t equals = text.find('=');
    const Named* named = Find(text.substr(0, equals));
    if (named == nullptr) continue;
    const std::string name(text.substr(0, equals));
    if (named->kind == Kind::Switch && equals != std::string_view::npos) {
      return "option " + name + " takes no value";
    }
    const bool takesValue = named->kind == Kind::Value || named->kind == Kind::Values;
    if (takesValue && equals == std::string_view::npos &&
        (i + 1 == arguments.size() || arguments[i + 1][0] == '-')) {
      return "option " + name + " needs a value";
    }
    if (named->kind == Kind::Values) {
      if (equals != std::string_view::npos) {
        named->values->emplace_back(text.substr(equals + 1));
        taken[i] = true;
      } else {
        named->values->emplace_back(arguments[i + 1]);
        taken[i] = taken[i + 1] = true;
        ++i;
      }
      if (named->values->back().empty()) return "option " + name + " needs a value";
      continue;
    }
    if (named->kind == Kind::OptionalValue) {
      if (equals + 1 == text.size()) return "option " + name + " needs a value after '='";
      *named->given = true;
      if (equals != std::string_view::npos) {
        *named->value = text.substr(equals + 1);
      } else if (i + 1 < arguments.size() && IsNumber(arguments[i + 1])) {
        *named->value = arguments[i + 1];
        taken[++i] = true;
      }
    }
  }
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed;
  for (std::size_t i = arguments.size(); i-- > 0;) {
    if (!taken[i]) reversed.emplace_back(arguments[i]);
  }
  try {
    m_pApp->parse(reversed);
  } catch (const CLI::ParseError& error) {
    return error.what();
  }
  for (const Named& named : m_options) {
    const std::string name = named.option->get_name();
    if (named.kind != Kind::Count && named.kind != Kind::Values && named.option->count() > 1)
      return "option " + name + " given twice";
    if (named.kind == Kind::Value && named.option->count() == 1 &&
        (named.option->results().empty() || named.option->results().front().empty())) {
      return "option " + name + " needs a value";
    }
  }
  bool optionsEnded = false;
  for (const std::string& extra : m_pApp->remaining()) {
    if (extra == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && extra.size() > 1 && extra.starts_with('-')) {
      return "unknown option " + extra.substr(0, extra.find('='));
    }
    return "unexpected argument '" + extra + "'";
  }
  return {};
}

std::span<const char* const> ArgumentsOf(int argc, const char* const* argv) {
  if (argc < 1) return {};
  return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

int RefuseArguments(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, why.c_str(), program);
  return USAGE_STATUS;
}

int PrintVersion(const char* program) {
  std::printf("%s %s\n", program, KELVOX_VERSION);
  return 0;
}
