# The macOS application bundle Quorvane.app, included where the Quorvane target is made.
# The Info.plist and its localized strings are generated on every platform, so the Linux suite checks
# the same files a Mac build puts into the bundle; everything else here happens on Apple only.

set(QUORVANE_BUNDLE_ID "com.quorvane.Quorvane" CACHE STRING "macOS bundle identifier (reverse DNS)")
set(QUORVANE_BUNDLE_NAME "Quorvane")
set(QUORVANE_BUNDLE_EXECUTABLE "Quorvane")
set(QUORVANE_BUNDLE_ICON "Quorvane.icns")
# macOS 15 blocks the program's local-network connections unless the plist explains why it needs them.
set(QUORVANE_LOCAL_NETWORK_USAGE
  "Quorvane searches the local network for your office phone system (PBX) and connects to it.")
# The ring of the wordmark (SVG units), the part of the logo that still reads at 16 pixels.
set(QUORVANE_ICON_REGION "0,0,32,32")

set(_bundle_files ${CMAKE_BINARY_DIR}/macos)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${_bundle_files}/Info.plist @ONLY)
foreach(_lang IN ITEMS en el)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${_lang}.lproj/InfoPlist.strings.in
    ${_bundle_files}/${_lang}.lproj/InfoPlist.strings @ONLY)
endforeach()
set_property(GLOBAL PROPERTY QUORVANE_BUNDLE_FILES_DIR ${_bundle_files})
set_property(GLOBAL PROPERTY QUORVANE_ICON_REGION ${QUORVANE_ICON_REGION})

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/make_iconset ${CMAKE_BINARY_DIR}/tools/make_iconset)

if(NOT APPLE)
  return()
endif()

set_target_properties(Quorvane PROPERTIES
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${_bundle_files}/Info.plist
  BUILD_RPATH "@executable_path/../Frameworks"
  INSTALL_RPATH "@executable_path/../Frameworks")

# App (loaded at run time from Contents/Frameworks) and the Toolkit that both link are built straight
# into the bundle, so no stale copy can outlive a rebuild. Multi-config generators put the bundle in a
# per-configuration folder; a generator expression in the path stops them adding one of their own.
get_target_property(_bin Quorvane RUNTIME_OUTPUT_DIRECTORY)
if(NOT _bin)
  set(_bin ${CMAKE_CURRENT_BINARY_DIR})
endif()
get_property(_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(_multi_config)
  set(_frameworks "${_bin}/$<CONFIG>/Quorvane.app/Contents/Frameworks")
else()
  set(_frameworks "${_bin}/Quorvane.app/Contents/Frameworks")
endif()
set_target_properties(App Toolkit PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${_frameworks}"
  INSTALL_NAME_DIR "@rpath"
  # App finds Toolkit beside itself whoever loads it.
  BUILD_RPATH "@loader_path"
  INSTALL_RPATH "@loader_path")

foreach(_lang IN ITEMS en el)
  set(_strings ${_bundle_files}/${_lang}.lproj/InfoPlist.strings)
  target_sources(Quorvane PRIVATE ${_strings})
  set_source_files_properties(${_strings} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/${_lang}.lproj)
endforeach()

find_program(ICONUTIL iconutil REQUIRED)
set(_iconset ${CMAKE_CURRENT_BINARY_DIR}/Quorvane.iconset)
set(_icns ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_BUNDLE_ICON})
add_custom_command(OUTPUT ${_icns}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_iconset}
  COMMAND make_iconset --region ${QUORVANE_ICON_REGION} ${CMAKE_SOURCE_DIR}/assets/logo.svg ${_iconset}
  COMMAND ${ICONUTIL} -c icns -o ${_icns} ${_iconset}
  DEPENDS make_iconset ${CMAKE_SOURCE_DIR}/assets/logo.svg
  COMMENT "Quorvane.icns from assets/logo.svg"
  VERBATIM)
target_sources(Quorvane PRIVATE ${_icns})
set_source_files_properties(${_icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
