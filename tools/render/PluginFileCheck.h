// Looks at a plug-in module's ELF header before the loader maps it, so that a module for another
// machine, or one cut short, is refused with the reason rather than the loader's misleading
// "No such file or directory" or a SIGBUS while it maps pages past the end of the file.
#pragma once

#include <filesystem>

namespace vexal {

// Throws a runtime error naming the module when its header says it cannot load here. Files that
// are not ELF at all, or cannot be read, are left for the loader to explain.
void checkPluginFile(const std::filesystem::path& module);

}  // namespace vexal
