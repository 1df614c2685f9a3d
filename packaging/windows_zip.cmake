# The portable zip's contents: both programs side by side with a README and
# the licence in Windows' line ends, and SHA256SUMS of them all.

set(staging ${CMAKE_CURRENT_BINARY_DIR})
foreach(pair IN ITEMS "windows/README.txt;README.txt" "../LICENSE;LICENSE.txt")
  list(GET pair 0 source)
  list(GET pair 1 target)
  configure_file(${source} ${staging}/${target} @ONLY NEWLINE_STYLE CRLF)
endforeach()

install(TARGETS Korvane korvane-convert RUNTIME DESTINATION .)
install(FILES ${staging}/README.txt ${staging}/LICENSE.txt DESTINATION .)
# After the programs are installed (and stripped, when packaging): the sums
# are of the bytes in the zip.
install(CODE [[
  set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(sums "")
  foreach(name IN ITEMS Korvane.exe korvane-convert.exe LICENSE.txt README.txt)
    file(SHA256 "${folder}/${name}" sum)
    string(APPEND sums "${sum} *${name}\n")
  endforeach()
  file(WRITE "${folder}/SHA256SUMS" "${sums}")
]])
