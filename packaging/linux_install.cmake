# The installation on Linux: both programs, their manual pages and the zsh and
# bash completion, the menu entry with its icons and AppStream record, and the
# licence and changelog, at the standard paths.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KORVANE_GZIP gzip REQUIRED)
set(staging ${CMAKE_CURRENT_BINARY_DIR})

# Files that carry the version or the project's address are made from
# templates; manual pages and the changelog are installed compressed, as
# Debian wants them (-n: no name or time stamp, so the bytes do not change).
set(compressed)
foreach(template IN ITEMS docs/korvane.1.in docs/korvane-convert.1.in packaging/changelog.in)
  get_filename_component(name ${template} NAME_WLE)
  configure_file(${PROJECT_SOURCE_DIR}/${template} ${staging}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${staging}/${name}.gz
    COMMAND ${KORVANE_GZIP} -9nkf ${name}
    DEPENDS ${staging}/${name}
    WORKING_DIRECTORY ${staging})
  list(APPEND compressed ${staging}/${name}.gz)
endforeach()
configure_file(linux/${KORVANE_APP_ID}.metainfo.xml.in ${staging}/${KORVANE_APP_ID}.metainfo.xml @ONLY)

# The icon theme's sizes and the SVG, drawn by the icon generator.
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icons ${staging}/icons/scalable/apps/${KORVANE_APP_ID}.svg)
foreach(size IN LISTS icon_sizes)
  list(APPEND icons ${staging}/icons/${size}x${size}/apps/${KORVANE_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${icons}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/make_icon.py --hicolor ${staging}/icons
          --name ${KORVANE_APP_ID}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_icon.py
  COMMENT "Drawing the icon theme's sizes")
add_custom_target(korvane_install_files ALL DEPENDS ${compressed} ${icons})

if(TARGET korvane)
  install(TARGETS korvane)
  install(FILES ${staging}/korvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES linux/${KORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${staging}/${KORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${staging}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()
install(TARGETS korvane-convert)
install(FILES ${staging}/korvane-convert.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/korvane-convert.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvane-convert)
# Debian's zsh looks in vendor-completions below /usr, and in site-functions
# below /usr/local.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zsh_functions ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(zsh_functions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES completion/_korvane-convert DESTINATION ${zsh_functions})
# Debian names the licence "copyright" in the package's doc folder.
set(docs ${CMAKE_INSTALL_DATADIR}/doc/korvane)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docs} RENAME copyright)
install(FILES ${staging}/changelog.gz DESTINATION ${docs})
