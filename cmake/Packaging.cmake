# The Debian package: `cpack -G DEB` in a build folder packages whatever `cmake --install` installs
# (the plug-in module, the LV2 bundle, vexal-render and its manual, the documents below), under
# /usr instead of the /usr/local an install by hand uses.

# The changelog names versions itself; its latest entry has to be this build's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog vexal_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^vexal \\(([^)]*)\\)" vexal_changelog_head "${vexal_changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's latest entry is for version \"${CMAKE_MATCH_1}\", "
                      "but the project is version ${PROJECT_VERSION}: add an entry for it")
endif()

find_program(VEXAL_GZIP gzip REQUIRED)
set(vexal_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${vexal_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${CMAKE_BINARY_DIR}/doc/changelog
  COMMAND ${VEXAL_GZIP} -9nf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(vexal_changelog ALL DEPENDS ${vexal_changelog})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${vexal_changelog}
        DESTINATION share/doc/vexal)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexal)
set(CPACK_PACKAGE_VENDOR "The vexal developers")
set(CPACK_PACKAGE_CONTACT
    "The vexal developers <maintainers@users.noreply.c-seed-93583995.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries themselves (dpkg-shlibdeps), not from a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "onset-triggered vibrato delay audio effect plug-in")
# The extended description, wrapped for 80 columns. CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvolin is a stereo delay line read by eight taps: the signal comes out 256
samples late, and a while after it rises past a level the read speed takes on a
triangle vibrato, which stops again once a block has stayed quiet.

This package holds the effect as a native Linux plug-in module in /usr/lib/vst,
as an LV2 bundle in /usr/lib/lv2, and vexal-render, a command-line host that
renders audio files through it.")

include(CPack)
