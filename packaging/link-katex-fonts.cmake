# Run by CPack on the staged package, before it is packed: KaTeX's fonts become relative
# links to the same files in Debian's fonts-katex, which the package depends on.
set(fonts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/tessaro/static/vendor/katex/fonts")
if(NOT IS_DIRECTORY "${fonts}")
  message(FATAL_ERROR "link-katex-fonts: ${fonts} is missing")
endif()
file(GLOB names RELATIVE "${fonts}" "${fonts}/*")
foreach(name IN LISTS names)
  file(REMOVE "${fonts}/${name}")
  file(CREATE_LINK "../../../../../fonts/truetype/katex/${name}" "${fonts}/${name}" SYMBOLIC)
endforeach()
