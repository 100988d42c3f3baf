/*
 * Describes a loaded plug-in on a stream, either as aligned text or as JSON. Both printers take
 * one identity() snapshot and the parameters() list, and share the helpers below for the unique id
 * and the precisions, so the two forms show the same facts in the same order.
 */
#include "PluginInfoReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "PluginHost.h"

namespace vexal {

namespace {

// The identifier packs four characters, the first in the most significant byte.
std::string uniqueIdText(std::int32_t id) {
  // Bytes are read from the most significant down (shifts 24, 16, 8, 0), so the result always has
  // four characters, and a byte outside printable ASCII, such as 0x07, shows as '?'.
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(static_cast<std::uint32_t>(id) >> shift);
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

// Both flags give "float, double", only the double flag gives "double", and neither gives "none
// declared"; the JSON report shows an empty array instead.
std::string precisionsText(const PluginIdentity& identity) {
  std::string text = identity.rendersFloat ? "float" : "";
  if (identity.rendersDouble) {
    text += text.empty() ? "double" : ", double";
  }
  return text.empty() ? "none declared" : text;
}

// The tool never sets a locale, so printf keeps the decimal point.
std::string fixedDecimal(float value) {
  char text[32];
  // Six decimals whatever the value, e.g. 0.5 prints as 0.500000, so the value column keeps one
  // width for values from 0 to 1.
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  return text;
}

}  // namespace

void printPluginInfo(const PluginHost& plugin, std::ostream& out) {
  const PluginIdentity identity = plugin.identity();
  // The unique id is cast to unsigned so that an identifier with its top bit set prints as a
  // positive number, e.g. -1 as 4294967295.
  out << "plug-in:        " << plugin.path().string() << '\n'
      << "name:           " << identity.name << '\n'
      << "vendor:         " << identity.vendor << '\n'
      << "product:        " << identity.product << '\n'
      << "vendor version: " << identity.vendorVersion << '\n'
      << "unique id:      " << uniqueIdText(identity.uniqueId) << " ("
      << static_cast<std::uint32_t>(identity.uniqueId) << ")\n"
      << "inputs:         " << identity.inputs << '\n'
      << "outputs:        " << identity.outputs << '\n'
      << "initial delay:  " << identity.initialDelay << " samples\n"
      << "precisions:     " << precisionsText(identity) << '\n'
      << "programs:       " << identity.programs << " (current: " << identity.programName
      << ")\n"
      << "parameters:\n";
  // Header and rows share one layout. %-8s pads short texts but never cuts long ones, so a longer
  // title pushes the later columns right, and snprintf cuts short a row that would exceed 159
  // characters.
  char line[160];
  std::snprintf(line, sizeof line, "  %-5s  %-8s  %-8s  %-10s  %s\n", "index", "title", "value",
                "text", "unit");
  out << line;
  for (const auto& parameter : plugin.parameters()) {
    std::snprintf(line, sizeof line, "  %-5d  %-8s  %-8s  %-10s  %s\n", parameter.index,
                  parameter.title.c_str(), fixedDecimal(parameter.value).c_str(),
                  parameter.valueText.c_str(), parameter.unit.c_str());
    out << line;
  }
}

void printPluginInfoJson(const PluginHost& plugin, std::ostream& out) {
  const PluginIdentity identity = plugin.identity();
  nlohmann::ordered_json precisions = nlohmann::ordered_json::array();
  if (identity.rendersFloat) {
    precisions.push_back("float");
  }
  if (identity.rendersDouble) {
    precisions.push_back("double");
  }
  nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
  for (const auto& parameter : plugin.parameters()) {
    parameters.push_back({{"index", parameter.index},
                          {"title", parameter.title},
                          {"value", parameter.value},
                          {"text", parameter.valueText},
                          {"unit", parameter.unit}});
  }
  // ordered_json keeps the keys in insertion order, so the JSON follows the text report's order
  // rather than being sorted by key.
  const nlohmann::ordered_json report = {
      {"plugin", plugin.path().string()},
      {"name", identity.name},
      {"vendor", identity.vendor},
      {"product", identity.product},
      {"vendorVersion", identity.vendorVersion},
      {"uniqueId", uniqueIdText(identity.uniqueId)},
      {"uniqueIdNumber", static_cast<std::uint32_t>(identity.uniqueId)},
      {"inputs", identity.inputs},
      {"outputs", identity.outputs},
      {"initialDelay", identity.initialDelay},
      {"precisions", precisions},
      {"programs", identity.programs},
      {"programName", identity.programName},
      {"parameters", parameters}};
  // Plug-in texts are not guaranteed to be UTF-8; invalid bytes become replacement characters.
  out << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace vexal
