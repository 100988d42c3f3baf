// Applies the settings the command line asks of a loaded plug-in: --program and --set.
#pragma once

#include <string>
#include <vector>

namespace vexal {

class PluginHost;

// NAME is a parameter title (any case) or an index; VALUE a number from 0 to 1. Throws a usage
// error naming the request that does not fit the plug-in; applies nothing in that case.
// A title that more than one parameter carries is refused with their indices.
void applyParameterSettings(PluginHost& plugin, const std::vector<std::string>& settings);

// PROGRAM is an index or a name (any case) from `names`, the plug-in's programs. Throws a usage
// error for one that does not exist or names more than one; does nothing for an empty PROGRAM.
void selectProgram(PluginHost& plugin, const std::string& program,
                   const std::vector<std::string>& names);

}  // namespace vexal
