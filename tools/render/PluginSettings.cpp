/*
 * Resolves the --set and --program requests against the plug-in's parameters and programs. Each is
 * named either by a whole-number index or by a title matched regardless of case and surrounding
 * spaces. Every --set is resolved and parsed before the first is applied, so a single bad request
 * leaves the plug-in unchanged.
 */
#include "PluginSettings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "CommandLine.h"
#include "NumberParsing.h"
#include "PluginHost.h"
#include "RenderError.h"

namespace vexal {

namespace {

// Titles come padded from some plug-ins; the comparison ignores surrounding blanks.
std::string trimmed(const std::string& text) {
  // Only spaces are trimmed, not tabs: "  Gain " becomes "Gain", and a text of spaces alone
  // becomes empty.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string indexList(const std::vector<std::int32_t>& indices) {
  std::string text;
  for (const std::int32_t index : indices) {
    text += (text.empty() ? "" : ", ") + std::to_string(index);
  }
  return text;
}

// A whole number that fills the text, or nothing.
std::optional<std::int32_t> wholeNumber(const std::string& text) {
  std::int32_t number = 0;
  // from_chars accepts no leading '+' or blanks, so "3x" and " 3" are not numbers while "-1" is
  // and falls to the caller's range check; a value beyond int32 range also yields nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::int32_t findParameter(const std::string& name, const std::vector<ParameterDescription>& list,
                           const std::string& setting) {
  // Text that parses as a number is always taken as an index, so a parameter titled "2" can be
  // reached only by its own index.
  if (const auto number = wholeNumber(name)) {
    const std::int32_t index = *number;
    if (index < 0 || index >= static_cast<std::int32_t>(list.size())) {
      throw usageError("--set " + setting + ": no parameter with index " + name + " (0 to " +
                       std::to_string(static_cast<int>(list.size()) - 1) + ")");
    }
    return index;
  }
  std::string titles;
  // Every title is collected for the error message, and all matches are kept so that a duplicated
  // title is refused instead of quietly taking the first.
  std::vector<std::int32_t> matches;
  for (const auto& parameter : list) {
    if (lowerCase(trimmed(parameter.title)) == lowerCase(trimmed(name))) {
      matches.push_back(parameter.index);
    }
    titles += (titles.empty() ? "" : ", ") + trimmed(parameter.title);
  }
  if (matches.size() == 1) {
    return matches.front();
  }
  if (matches.size() > 1) {
    throw usageError("--set " + setting + ": " + std::to_string(matches.size()) +
                     " parameters are titled '" + name + "' (indices " + indexList(matches) +
                     "); name one by its index");
  }
  throw usageError("--set " + setting + ": unknown parameter '" + name + "' (the plug-in has " +
                   (titles.empty() ? std::string("none") : titles) + ")");
}

// Normalised values in plain decimal, as every other number the tool takes.
float parseValue(const std::string& text, const std::string& setting) {
  return static_cast<float>(parseDecimal(text, "--set " + setting, "", 0.0, 1.0));
}

}  // namespace

void applyParameterSettings(PluginHost& plugin, const std::vector<std::string>& settings) {
  if (settings.empty()) {
    return;
  }
  const auto list = plugin.parameters();
  std::vector<std::pair<std::int32_t, float>> assignments;
  for (const auto& setting : settings) {
    // The first '=' splits the text, so "mix=a=b" names "mix" with the value "a=b", which
    // parseDecimal then receives.
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      throw usageError("--set " + setting + ": expected NAME=VALUE");
    }
    const std::int32_t index = findParameter(setting.substr(0, equals), list, setting);
    assignments.emplace_back(index, parseValue(setting.substr(equals + 1), setting));
  }
  // Assignments run in command-line order, so when one parameter is set twice the later value is
  // sent last.
  for (const auto& [index, value] : assignments) {
    plugin.setParameter(index, value);
  }
}

void selectProgram(PluginHost& plugin, const std::string& program,
                   const std::vector<std::string>& names) {
  if (program.empty()) {
    return;
  }
  const auto count = static_cast<std::int32_t>(names.size());
  // As for parameters, a number is an index; with no programs every index is out of range, and the
  // message says the plug-in has none.
  if (const auto number = wholeNumber(program)) {
    if (*number < 0 || *number >= count) {
      throw usageError("--program " + program + ": no program with index " + program +
                       (count == 0 ? std::string(" (the plug-in has none)")
                                   : " (0 to " + std::to_string(count - 1) + ")"));
    }
    plugin.selectProgram(*number);
    return;
  }
  std::vector<std::int32_t> matches;
  for (std::int32_t index = 0; index < count; ++index) {
    if (lowerCase(trimmed(names[static_cast<std::size_t>(index)])) == lowerCase(trimmed(program))) {
      matches.push_back(index);
    }
  }
  // Programs that share a name are refused with their indices, since taking the first would be a
  // guess.
  if (matches.size() > 1) {
    throw usageError("--program " + program + ": " + std::to_string(matches.size()) +
                     " programs are named so (indices " + indexList(matches) +
                     "); name one by its index");
  }
  if (matches.empty()) {
    throw usageError("--program " + program + ": no program of that name (see --info)");
  }
  plugin.selectProgram(matches.front());
}

}  // namespace vexal
