# The installed build and its Debian package.
#
#   <prefix>/lib/tessaro/tessaro                 the launcher (installed layout)
#   <prefix>/lib/tessaro/tessaro-webview.so      its window module
#   <prefix>/lib/tessaro/server/tessaro-server   the server; its program directory
#   <prefix>/lib/tessaro/server/static/          the front end
#   <prefix>/lib/tessaro/<seed pdf>              the seed textbook, when TESSARO_SEED_PDF names one
#   <prefix>/bin/tessaro -> ../lib/tessaro/tessaro
#   <prefix>/share/applications/tessaro.desktop, <prefix>/share/icons/hicolor/scalable/apps/tessaro.svg
#
# `cmake --install <build> --prefix <dir>` lays it out; `cpack --config <build>/CPackConfig.cmake`
# (or `ninja package`) builds the .deb, whose dependencies dpkg-shlibdeps reads off the binaries.
set(TESSARO_APP_DIR "lib/tessaro")
set(TESSARO_SEED_PDF_NAME "systems-engineering-a-21st-century-systems-methodology.pdf")
set(TESSARO_SEED_PDF "" CACHE FILEPATH "Seed textbook to install beside the server directory (optional)")

install(TARGETS tessaro-installed RUNTIME DESTINATION ${TESSARO_APP_DIR})
install(TARGETS tessaro-webview LIBRARY DESTINATION ${TESSARO_APP_DIR})
install(TARGETS tessaro-server RUNTIME DESTINATION ${TESSARO_APP_DIR}/server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/static/ DESTINATION ${TESSARO_APP_DIR}/server/static)
if(TESSARO_SEED_PDF)
  install(FILES ${TESSARO_SEED_PDF} DESTINATION ${TESSARO_APP_DIR} RENAME ${TESSARO_SEED_PDF_NAME})
endif()

# The command on the PATH is a relative link, so that the whole tree can move.
file(CREATE_LINK ../${TESSARO_APP_DIR}/tessaro ${CMAKE_CURRENT_BINARY_DIR}/tessaro-bin-link SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessaro-bin-link DESTINATION bin RENAME tessaro)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/data/tessaro.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/data/tessaro.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessaro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${APP_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${APP_AUTHOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Veltora: a desktop tutor for self-study from your own textbooks")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "education")
# The runtime packages, read off every binary in the package: the window module (loaded
# at run time) brings in WebKitGTK.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-cjk")
include(CPack)
