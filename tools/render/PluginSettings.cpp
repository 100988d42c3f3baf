#include "PluginSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "CommandLine.h"
#include "PluginHost.h"
#include "RenderError.h"

namespace vexal {

namespace {

// Titles come padded from some plug-ins; the comparison ignores surrounding blanks.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::int32_t findParameter(const std::string& name, const std::vector<ParameterDescription>& list,
                           const std::string& setting) {
  std::int32_t index = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (!name.empty() && error == std::errc() && end == name.data() + name.size()) {
    if (index < 0 || index >= static_cast<std::int32_t>(list.size())) {
      throw usageError("--set " + setting + ": no parameter with index " + name + " (0 to " +
                       std::to_string(static_cast<int>(list.size()) - 1) + ")");
    }
    return index;
  }
  std::string titles;
  for (const auto& parameter : list) {
    if (lowerCase(trimmed(parameter.title)) == lowerCase(trimmed(name))) {
      return parameter.index;
    }
    titles += (titles.empty() ? "" : ", ") + trimmed(parameter.title);
  }
  throw usageError("--set " + setting + ": unknown parameter '" + name + "' (the plug-in has " +
                   (titles.empty() ? std::string("none") : titles) + ")");
}

float parseValue(const std::string& text, const std::string& setting) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    throw usageError("--set " + setting + ": '" + text + "' is not a number");
  }
  if (value < 0.0 || value > 1.0) {
    throw usageError("--set " + setting + ": values are normalised, from 0 to 1");
  }
  return static_cast<float>(value);
}

}  // namespace

void applyParameterSettings(PluginHost& plugin, const std::vector<std::string>& settings) {
  if (settings.empty()) {
    return;
  }
  const auto list = plugin.parameters();
  std::vector<std::pair<std::int32_t, float>> assignments;
  for (const auto& setting : settings) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
      throw usageError("--set " + setting + ": expected NAME=VALUE");
    }
    const std::int32_t index = findParameter(setting.substr(0, equals), list, setting);
    assignments.emplace_back(index, parseValue(setting.substr(equals + 1), setting));
  }
  for (const auto& [index, value] : assignments) {
    plugin.setParameter(index, value);
  }
}

}  // namespace vexal
