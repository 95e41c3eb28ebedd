# `cmake --install BUILD --prefix DIR` on Linux. The program, App and the toolkit stay together in a
# private folder: the program loads App from its own folder and finds the toolkit through RUNPATH
# $ORIGIN, so they move as one. bin/Quorvane is a relative link to the program; $ORIGIN and the
# program's own folder both resolve through it to the private folder. A menu finds the program
# through the desktop entry, and its icon in hicolor.
# On macOS the release is scripts/release-macos, which deploys and signs the bundle instead.
if(APPLE)
  return()
endif()

include(GNUInstallDirs)
set(QUORVANE_INSTALL_PRIVATE_DIR "${CMAKE_INSTALL_LIBDIR}/quorvane")
# Desktop entries and icons are named after the reverse-DNS identifier, as the freedesktop rules ask.
set(QUORVANE_DESKTOP_ID "${QUORVANE_BUNDLE_ID}")

set_target_properties(Quorvane App Toolkit PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS Quorvane App Toolkit
  RUNTIME DESTINATION "${QUORVANE_INSTALL_PRIVATE_DIR}"
  LIBRARY DESTINATION "${QUORVANE_INSTALL_PRIVATE_DIR}")

# The same icon as the Mac's, drawn by make_iconset; the iconset's sizes that hicolor has.
get_property(_icon_region GLOBAL PROPERTY QUORVANE_ICON_REGION)
set(_iconset "${CMAKE_BINARY_DIR}/linux/Quorvane.iconset")
set(_icon_sizes 16 32 64 128 256 512)
set(_icon_files 16x16 32x32 32x32@2x 128x128 256x256 512x512)
set(_icon_outputs)
foreach(_file IN LISTS _icon_files)
  list(APPEND _icon_outputs "${_iconset}/icon_${_file}.png")
endforeach()
add_custom_command(OUTPUT ${_icon_outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_iconset}"
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
    $<TARGET_FILE:make_iconset> --region ${_icon_region} "${CMAKE_SOURCE_DIR}/assets/logo.svg" "${_iconset}"
  DEPENDS make_iconset "${CMAKE_SOURCE_DIR}/assets/logo.svg"
  COMMENT "Linux icons from assets/logo.svg"
  VERBATIM)
add_custom_target(quorvane_linux_icons DEPENDS ${_icon_outputs})
# Whatever builds the program (the lab preset builds only what its tests need) can install it.
add_dependencies(Quorvane quorvane_linux_icons)
foreach(_size _file IN ZIP_LISTS _icon_sizes _icon_files)
  install(FILES "${_iconset}/icon_${_file}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps"
    RENAME "${QUORVANE_DESKTOP_ID}.png")
endforeach()

# The link and the desktop entry name the install-time prefix (--prefix may differ from the
# configured one), so they are made when installing.
install(CODE "
  set(QUORVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUORVANE_PRIVATE_DIR \"${QUORVANE_INSTALL_PRIVATE_DIR}\")
  set(QUORVANE_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(QUORVANE_DESKTOP_ID \"${QUORVANE_DESKTOP_ID}\")
  set(QUORVANE_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/linux/quorvane.desktop.in\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/linux/install_entry.cmake\")
")
