# The installed build and its Debian package.
#
#   <prefix>/libexec/tessaro/tessaro                the launcher (installed layout)
#   <prefix>/libexec/tessaro/tessaro-webview.so     its window module
#   <prefix>/libexec/tessaro/server/tessaro-server  the server; its program directory
#   <prefix>/libexec/tessaro/server/static -> ../../../share/tessaro/static
#   <prefix>/share/tessaro/static/                  the front end
#   <prefix>/share/tessaro/<seed pdf>               the seed textbook, when TESSARO_SEED_PDF names one,
#                                                   linked as <prefix>/libexec/tessaro/<seed pdf>
#   <prefix>/bin/tessaro -> ../libexec/tessaro/tessaro
#   <prefix>/share/applications/tessaro.desktop, share/metainfo/, share/mime/packages/tessaro.xml,
#   share/icons/hicolor/{scalable,16x16..512x512}/apps/, share/man/man1/, share/doc/tessaro/
#
# The programs live in libexec, not lib: a shared object in a directory under /usr/lib makes
# CPack add ldconfig calls to the maintainer scripts, and the window module is no library
# anyone links. `cmake --install <build> --prefix <dir>` lays it out; scripts/package (or
# `cpack --config <build>/CPackConfig.cmake`) builds the .deb, whose library dependencies
# dpkg-shlibdeps reads off the binaries.
set(TESSARO_APP_DIR "libexec/tessaro")
set(TESSARO_SHARE_DIR "share/tessaro")
set(TESSARO_SEED_PDF_NAME "systems-engineering-a-21st-century-systems-methodology.pdf")
set(TESSARO_SEED_PDF "" CACHE FILEPATH "Seed textbook to install beside the server directory (optional)")
set(TESSARO_SEED_PDF_COPYRIGHT "" CACHE FILEPATH
  "With TESSARO_SEED_PDF: the textbook's copyright paragraphs (DEP-5: Files: usr/share/tessaro/<name>, and its License)")
if(TESSARO_SEED_PDF AND NOT TESSARO_SEED_PDF_COPYRIGHT)
  message(FATAL_ERROR "TESSARO_SEED_PDF needs TESSARO_SEED_PDF_COPYRIGHT: the package's copyright file must name the textbook's licence")
endif()
set(TESSARO_MAINTAINER "Tessaro maintainers <maintainers@tessaro.invalid>" CACHE STRING
  "Maintainer of the Debian package and its changelog entry: name <address>")
set(TESSARO_HOMEPAGE "https://tessaro.org" CACHE STRING "Project home page, named by the package and the AppStream data")
# The day the version in project() was released: the changelog's and the AppStream release's date.
set(TESSARO_RELEASE_DATE "2026-12-21")

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
set(pkg_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_dir})

# PNG icons for the sizes desktops ask for, drawn from the SVG. The build tree's launcher
# finds them beside itself (see window.cpp), the installed one in the hicolor theme.
set(icon_svg ${CMAKE_CURRENT_LIST_DIR}/data/tessaro.svg)
set(icon_dir ${PROJECT_BINARY_DIR}/launcher/icons)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${icon_dir}/hicolor/${size}x${size}/apps/tessaro.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}/hicolor/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
    DEPENDS ${icon_svg} VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()

# Manual pages and the changelog, compressed as Debian wants them (-n: no name or time
# stamp, so the same sources give the same bytes).
set(gz_files)
function(tessaro_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND ${GZIP} -9n -c ${source} > ${output} DEPENDS ${source})
  set(gz_files ${gz_files} ${output} PARENT_SCOPE)
endfunction()
tessaro_gzip(${PROJECT_SOURCE_DIR}/packaging/man/tessaro.1 ${pkg_dir}/tessaro.1.gz)
tessaro_gzip(${PROJECT_SOURCE_DIR}/packaging/man/tessaro-server.1 ${pkg_dir}/tessaro-server.1.gz)
execute_process(COMMAND date -u -R -d "${TESSARO_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE TESSARO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${pkg_dir}/changelog @ONLY)
tessaro_gzip(${pkg_dir}/changelog ${pkg_dir}/changelog.gz)

set(TESSARO_APPSTREAM_ID "org.tessaro.Veltora")
set(metainfo ${pkg_dir}/${TESSARO_APPSTREAM_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/data/tessaro.metainfo.xml.in ${metainfo} @ONLY)

# KaTeX's fonts come from Debian's fonts-katex when every font the style sheet names is
# there with the same bytes; otherwise the package carries npm's copies.
set(katex_css ${PROJECT_SOURCE_DIR}/static/vendor/katex/katex.min.css)
set(katex_npm_fonts ${PROJECT_SOURCE_DIR}/static/vendor/katex/fonts)
set(katex_debian_fonts /usr/share/fonts/truetype/katex)
set(TESSARO_KATEX_FONTS_LINKED OFF)
if(EXISTS ${katex_css} AND IS_DIRECTORY ${katex_debian_fonts})
  file(READ ${katex_css} css)
  string(REGEX MATCHALL "fonts/[A-Za-z0-9_.-]+" named "${css}")
  list(REMOVE_DUPLICATES named)
  file(GLOB shipped RELATIVE ${katex_npm_fonts} ${katex_npm_fonts}/*)
  if(named AND shipped)
    set(TESSARO_KATEX_FONTS_LINKED ON)
  endif()
  foreach(name IN LISTS named shipped)
    string(REGEX REPLACE "^fonts/" "" name "${name}")
    if(NOT EXISTS ${katex_debian_fonts}/${name} OR NOT EXISTS ${katex_npm_fonts}/${name})
      set(TESSARO_KATEX_FONTS_LINKED OFF)
      break()
    endif()
    file(SHA256 ${katex_debian_fonts}/${name} debian_sum)
    file(SHA256 ${katex_npm_fonts}/${name} npm_sum)
    if(NOT debian_sum STREQUAL npm_sum)
      set(TESSARO_KATEX_FONTS_LINKED OFF)
      break()
    endif()
  endforeach()
endif()
message(STATUS "KaTeX fonts from fonts-katex: ${TESSARO_KATEX_FONTS_LINKED}")

add_custom_command(OUTPUT ${pkg_dir}/copyright
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/make-copyright ${pkg_dir}/copyright ${PROJECT_SOURCE_DIR}
    usr/${TESSARO_APP_DIR} ${TESSARO_KATEX_FONTS_LINKED} "${APP_COPYRIGHT}" "${TESSARO_MAINTAINER}"
    "${TESSARO_SEED_PDF_COPYRIGHT}"
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/make-copyright ${PROJECT_SOURCE_DIR}/LICENSE ${TESSARO_SEED_PDF_COPYRIGHT}
    ${PROJECT_SOURCE_DIR}/static/vendor/licenses/marked-LICENSE.md
    ${PROJECT_SOURCE_DIR}/static/vendor/licenses/katex-LICENSE
    ${PROJECT_SOURCE_DIR}/static/vendor/licenses/chart.js-LICENSE.md
    ${PROJECT_SOURCE_DIR}/static/vendor/licenses/dompurify-LICENSE
  VERBATIM)

# Copies of fonts Debian ships are a lintian warning; when the package must carry them, the
# override says why.
if(NOT TESSARO_KATEX_FONTS_LINKED)
  file(WRITE ${pkg_dir}/lintian-overrides
    "# KaTeX's style sheet names fonts that Debian's fonts-katex on the build machine lacks or\n"
    "# holds in another version, so the package carries the copies that match the style sheet.\n"
    "duplicate-font-file *\n")
  install(FILES ${pkg_dir}/lintian-overrides DESTINATION share/lintian/overrides RENAME tessaro)
endif()

add_custom_target(tessaro_package_files ALL DEPENDS ${icon_pngs} ${gz_files} ${pkg_dir}/copyright)

install(TARGETS tessaro-installed RUNTIME DESTINATION ${TESSARO_APP_DIR})
install(TARGETS tessaro-webview LIBRARY DESTINATION ${TESSARO_APP_DIR})
install(TARGETS tessaro-server RUNTIME DESTINATION ${TESSARO_APP_DIR}/server)

# The front end is the same on every architecture, so it lives under share; the server
# finds it as `static` in its own directory through a relative link.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/static/ DESTINATION ${TESSARO_SHARE_DIR}/static
  PATTERN "vendor/licenses" EXCLUDE)  # their texts are in the copyright file
file(CREATE_LINK ../../../${TESSARO_SHARE_DIR}/static ${CMAKE_CURRENT_BINARY_DIR}/tessaro-static-link SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessaro-static-link DESTINATION ${TESSARO_APP_DIR}/server RENAME static)
if(TESSARO_SEED_PDF)
  install(FILES ${TESSARO_SEED_PDF} DESTINATION ${TESSARO_SHARE_DIR} RENAME ${TESSARO_SEED_PDF_NAME})
  file(CREATE_LINK ../../${TESSARO_SHARE_DIR}/${TESSARO_SEED_PDF_NAME} ${CMAKE_CURRENT_BINARY_DIR}/tessaro-seed-link SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessaro-seed-link DESTINATION ${TESSARO_APP_DIR} RENAME ${TESSARO_SEED_PDF_NAME})
endif()

# The command on the PATH is a relative link, so that the whole tree can move.
file(CREATE_LINK ../${TESSARO_APP_DIR}/tessaro ${CMAKE_CURRENT_BINARY_DIR}/tessaro-bin-link SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessaro-bin-link DESTINATION bin RENAME tessaro)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/data/tessaro.desktop DESTINATION share/applications)
install(FILES ${metainfo} DESTINATION share/metainfo)
# dpkg's file triggers of shared-mime-info and desktop-file-utils update their caches
# when these land: no maintainer script of ours is needed.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/data/tessaro-mime.xml DESTINATION share/mime/packages RENAME tessaro.xml)
install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps)
install(DIRECTORY ${icon_dir}/hicolor DESTINATION share/icons)
install(FILES ${pkg_dir}/tessaro.1.gz ${pkg_dir}/tessaro-server.1.gz DESTINATION share/man/man1)
install(FILES ${pkg_dir}/copyright DESTINATION share/doc/tessaro)
install(FILES ${pkg_dir}/changelog.gz DESTINATION share/doc/tessaro)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessaro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${APP_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${TESSARO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tutor for self-study from your own textbooks")
set(CPACK_PACKAGE_DESCRIPTION "Veltora teaches from the textbooks you give it (PDF, plain text or
Markdown), with any chat model that speaks the OpenAI-compatible protocol: a
streamed tutoring conversation grounded in excerpts of your books, with page
citations that open the page; practice questions that the model writes and
grades, with a score per chapter; review aimed at your weakest chapter;
learning statistics and a history of your sessions; and course bundles that
move a course to another computer.
.
The launcher, tessaro, keeps to one running instance per user, asks once where
to keep your data, starts the local server tessaro-server on 127.0.0.1 and
shows the front end in a native window. The interface is in Chinese, with an
English option.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TESSARO_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "education")
# The runtime packages, read off every binary in the package: the window module (loaded
# at run time) brings in WebKitGTK. The interface is Chinese, so a CJK font is needed to
# read it at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
if(TESSARO_KATEX_FONTS_LINKED)
  # In the package (not in a plain `cmake --install`), the fonts become links into fonts-katex.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", fonts-katex")
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/link-katex-fonts.cmake)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)

if(TESSARO_BUILD_TESTS)
  add_test(NAME desktop_files_validate COMMAND ${PROJECT_SOURCE_DIR}/packaging/check-desktop-files
    ${CMAKE_CURRENT_LIST_DIR}/data/tessaro.desktop ${metainfo} ${CMAKE_CURRENT_LIST_DIR}/data/tessaro-mime.xml)
endif()
