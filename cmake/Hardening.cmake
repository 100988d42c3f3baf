# Hardening as Debian builds its own packages (what `dpkg-buildflags` gives on Debian 12 with
# hardening=+all), for every target of every preset, so the packaged vexal-render, vexal.so and
# the LV2 module carry it without a packaging step of their own:
#   - fortified string and memory functions (-D_FORTIFY_SOURCE=2), checked where sizes are known;
#   - stack canaries in functions with arrays or addresses of locals (-fstack-protector-strong);
#   - format strings checked, a non-literal format without arguments an error;
#   - full RELRO: relocations resolved at load (-z now), then the table made read-only (-z relro);
#   - executables built position-independent (PIE), so they load at a random address like the
#     plug-in modules, which are shared objects and position-independent anyway.
# None of these touches floating-point code generation, so renders keep every bit.

# CMAKE_POSITION_INDEPENDENT_CODE (set for the whole project) compiles everything -fPIC/-fPIE;
# this makes it link executables with -pie too (policy CMP0083).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

target_compile_options(vexal_compile_options INTERFACE
  -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(vexal_compile_options INTERFACE -Wl,-z,relro -Wl,-z,now)

# Fortification needs the optimiser (glibc warns without it), and AddressSanitizer does not work
# with it (the checked variants bypass its interceptors), so the sanitizer builds (sanitize,
# thread, fuzz) leave those checks to the sanitizer. Undefining first gives level 2 whatever the
# compiler's own default is.
if(NOT VEXAL_SANITIZE AND NOT VEXAL_BUILD_FUZZERS)
  target_compile_options(vexal_compile_options INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
