# Flags every target of the project shares.
#
# The rendering must be bit-exact, so the build keeps plain IEEE double arithmetic:
# no contraction into fused multiply-adds, no fast-math, no host-specific instruction sets.
add_library(vexal_compile_options INTERFACE)
target_compile_options(vexal_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow
  -ffp-contract=off -fno-fast-math
  $<$<BOOL:${VEXAL_WERROR}>:-Werror>)

if(VEXAL_SANITIZE)
  target_compile_options(vexal_compile_options INTERFACE
    -fsanitize=${VEXAL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(vexal_compile_options INTERFACE -fsanitize=${VEXAL_SANITIZE})
endif()

# Only the plug-in's entry is visible outside the module; sections let the linker drop the rest.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(vexal_compile_options INTERFACE -ffunction-sections -fdata-sections)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Without it, unique symbols keep a dlclose'd plug-in in memory.
  target_compile_options(vexal_compile_options INTERFACE -fno-gnu-unique)
endif()

# The plug-in's own code: no exceptions, so the module carries none of the runtime's exception
# machinery (which reserves memory at load that unloading never returns).
add_library(vexal_plugin_code_options INTERFACE)
target_compile_options(vexal_plugin_code_options INTERFACE -fno-exceptions)

# A loadable plug-in module (vexal.so, the LV2 bundle's binary): named NAME.so without a lib
# prefix, exporting only what EXPORT_MAP lists, with unused sections dropped and the C++ runtime
# inside, so that it loads in any host whatever runtime the host brings.
function(vexal_plugin_module target name directory export_map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    LINK_DEPENDS ${export_map})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${export_map}
    -Wl,--gc-sections
    -Wl,--exclude-libs,ALL)
  if(NOT VEXAL_SANITIZE)
    # A sanitizer runtime comes from the host executable, so these hold for plain builds only.
    target_link_options(${target} PRIVATE -Wl,--no-undefined -static-libstdc++ -static-libgcc)
  endif()
endfunction()
