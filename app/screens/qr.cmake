# The connection QR screen: libqrencode draws the code, ICU writes the expiry date.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
target_sources(App PRIVATE
  screens/qr_code_view.h screens/qr_code_view.cpp
  screens/qr_screen.h screens/qr_screen.cpp
  screens/bridge_lines_view.h screens/bridge_lines_view.cpp
)
target_link_libraries(App PRIVATE nlohmann_json::nlohmann_json)
quorvane_link_pkg_module(App QRENCODE)
quorvane_link_pkg_module(App ICU)
