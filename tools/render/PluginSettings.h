// Applies the settings the command line asks of a loaded plug-in: --set NAME=VALUE.
#pragma once

#include <string>
#include <vector>

namespace vexal {

class PluginHost;

// NAME is a parameter title (any case) or an index; VALUE a number from 0 to 1. Throws a usage
// error naming the request that does not fit the plug-in; applies nothing in that case.
void applyParameterSettings(PluginHost& plugin, const std::vector<std::string>& settings);

}  // namespace vexal
