# vexal-render(1), generated at build time from the tool's own --help and --version by help2man,
# so the manual cannot drift from the code. packaging/vexal-render.h2m adds what --help does not
# say: the default plug-in lookup, the exit codes and examples.
find_program(VEXAL_HELP2MAN help2man REQUIRED)
find_program(VEXAL_GZIP gzip REQUIRED)

set(vexal_manual_source ${PROJECT_SOURCE_DIR}/packaging/vexal-render.h2m)
set(vexal_manual ${CMAKE_BINARY_DIR}/man/vexal-render.1)
add_custom_command(
  OUTPUT ${vexal_manual}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${VEXAL_HELP2MAN} --no-info --section=1 --include=${vexal_manual_source}
          --output=${vexal_manual} $<TARGET_FILE:vexal_render>
  # -n: no name or time stamp in the archive, so equal pages give equal bytes.
  COMMAND ${VEXAL_GZIP} -9nf ${vexal_manual}
  DEPENDS vexal_render ${vexal_manual_source}
  COMMENT "Generating the manual page vexal-render.1 with help2man"
  VERBATIM)
add_custom_target(vexal_render_manual ALL DEPENDS ${vexal_manual}.gz)

install(FILES ${vexal_manual}.gz DESTINATION share/man/man1)
