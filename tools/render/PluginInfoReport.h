// The --info report: the plug-in's identity and its parameters, as text or as JSON.
#pragma once

#include <ostream>

namespace vexal {

class PluginHost;

void printPluginInfo(const PluginHost& plugin, std::ostream& out);
void printPluginInfoJson(const PluginHost& plugin, std::ostream& out);

}  // namespace vexal
