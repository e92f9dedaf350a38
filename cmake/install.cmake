# Install layout and the Debian package.
#
#   bin/rewindo                    link to the executable below
#   libexec/rewindo/               the executable, librewindo-app.so, rewindo.css, icon.png
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1, share/doc/rewindo

install(TARGETS rewindo RUNTIME DESTINATION ${REWINDO_PRIVATE_DIR})
if(REWINDO_BUILD_UI)
  install(TARGETS rewindo-app LIBRARY DESTINATION ${REWINDO_PRIVATE_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(FILES data/rewindo.css data/icon.png DESTINATION ${REWINDO_PRIVATE_DIR})
# A stripped install (the package's) also drops the compilers' notes, which nothing reads.
set(REWINDO_BINARIES rewindo)
if(REWINDO_BUILD_UI)
  list(APPEND REWINDO_BINARIES librewindo-app.so)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f ${REWINDO_BINARIES})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${REWINDO_PRIVATE_DIR}/\${f}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")

# A relative link, so that the tree works wherever it is unpacked.
file(RELATIVE_PATH REWINDO_LINK_TARGET ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBEXECDIR}/rewindo/rewindo)
install(CODE "
  set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bindir}\")
  message(STATUS \"Installing: \${bindir}/rewindo -> ${REWINDO_LINK_TARGET}\")
  file(CREATE_LINK \"${REWINDO_LINK_TARGET}\" \"\${bindir}/rewindo\" SYMBOLIC)
")

# The version is set by project(); the changelog, the newest release of the metadata and the
# manual page repeat it and must not fall behind.
file(STRINGS packaging/debian/changelog changelog_head LIMIT_COUNT 1)
file(STRINGS data/man/rewindo.1 man_head LIMIT_COUNT 1)
file(READ data/desktop/${REWINDO_APP_ID}.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" release "${metainfo}")
set(release_version "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/debian/changelog
  data/man/rewindo.1 data/desktop/${REWINDO_APP_ID}.metainfo.xml)
if(NOT changelog_head MATCHES "^rewindo \\(${PROJECT_VERSION}-[0-9]+\\)"
   OR NOT release_version STREQUAL PROJECT_VERSION
   OR NOT man_head MATCHES "\"Rewindo ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "Version ${PROJECT_VERSION}: update packaging/debian/changelog, the "
    "newest <release> of the metainfo and the .TH line of data/man/rewindo.1 to match.")
endif()

install(FILES data/desktop/${REWINDO_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/desktop/${REWINDO_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/rewindo-${size}.png RENAME rewindo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES data/icons/rewindo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the manual page and the changelog compressed without a time stamp.
set(gz_dir ${CMAKE_BINARY_DIR}/install-gz)
add_custom_command(OUTPUT ${gz_dir}/rewindo.1.gz ${gz_dir}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/data/man/rewindo.1 > ${gz_dir}/rewindo.1.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
    > ${gz_dir}/changelog.Debian.gz
  DEPENDS data/man/rewindo.1 packaging/debian/changelog
  VERBATIM)
add_custom_target(rewindo-gz ALL DEPENDS ${gz_dir}/rewindo.1.gz ${gz_dir}/changelog.Debian.gz)
install(FILES ${gz_dir}/rewindo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${gz_dir}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/debian/lintian-overrides RENAME rewindo
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# cpack -G DEB in a Release build configured with -DREWINDO_HARDEN=ON.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rewindo)
set(CPACK_PACKAGE_VENDOR "Rewindo developers")
set(CPACK_PACKAGE_CONTACT "Rewindo developers <dev@rewindo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "instant replay clips of your games on X11")
set(CPACK_PACKAGE_DESCRIPTION
  "Rewindo keeps GPU Screen Recorder's replay buffer running while a game or
another program is full screen, and saves the last seconds as a clip when F8
is pressed. F9 starts and stops a session recording and F7 takes a
screenshot. Recordings can be uploaded with rclone to cloud destinations
chosen per game. The program lives in the tray; its texts are in Brazilian
Portuguese.
.
The recorder itself is the Flatpak com.dec05eba.gpu_screen_recorder from
Flathub.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs it starts; the shared-library scan adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "flatpak, xbindkeys, ffmpeg, x11-utils, x11-xserver-utils, libnotify-bin, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS rclone)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
