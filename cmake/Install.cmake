# Installation layout and the Debian package.
#   cmake --install <build> [--prefix ~/.local]    per-user (self-updating) or system install
#   cpack -G DEB  (in the build folder)            velmoran-radio_<version>_<arch>.deb
include(GNUInstallDirs)

set(VELMORAN_PRODUCT_NAME "VELMORAN Radio")
set(VELMORAN_PACKAGE_MAINTAINER "VELMORAN Radio <desktop@velmoran.example>" CACHE STRING
  "Maintainer field of the Debian package")
# The release date in the metadata: the build date, or SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP VELMORAN_RELEASE_DATE "%Y-%m-%d" UTC)

set(_packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/velmoran-radio.desktop.in
  ${_packaging_out}/${VELMORAN_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/com.velmoran.radio.metainfo.xml.in
  ${_packaging_out}/${VELMORAN_APP_ID}.metainfo.xml @ONLY)

install(TARGETS velmoran-radio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_packaging_out}/${VELMORAN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging_out}/${VELMORAN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Application icons packaging/icons/<size>.png; sizes not present at configure time are skipped.
foreach(_size 16 24 32 48 64 128 256 512)
  if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/icons/${_size}.png)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${_size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
      RENAME ${VELMORAN_APP_ID}.png)
  endif()
endforeach()

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmoran-radio)
set(CPACK_PACKAGE_VERSION ${VELMORAN_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "VELMORAN")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VELMORAN Radio: internet radio with an old-style tuning dial")
set(CPACK_PACKAGE_DESCRIPTION
  "Plays the VELMORAN Radio stations on a radio dial (FM: live audio, AM: video programmes),\nwith now-playing information, media keys and a tray mini player.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORAN_SITE_URL}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libwebkit2gtk-4.1-0, libgtk-3-0, gstreamer1.0-plugins-good, gstreamer1.0-libav, libdbusmenu-glib4, libcurl4, libsodium23, libbrotli1")
include(CPack)
