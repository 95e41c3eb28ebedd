# VPN client installer: the package (download, hash, signature checks), the elevated steps (command
# lines, the auth key's file), and the stream of events that orders them.
target_sources(appcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/install_errors.h ${CMAKE_CURRENT_LIST_DIR}/install_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failure_kind.h ${CMAKE_CURRENT_LIST_DIR}/failure_kind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_package.h ${CMAKE_CURRENT_LIST_DIR}/vpn_package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_client.h ${CMAKE_CURRENT_LIST_DIR}/vpn_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elevated_steps.h ${CMAKE_CURRENT_LIST_DIR}/elevated_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tailscale_service.h ${CMAKE_CURRENT_LIST_DIR}/tailscale_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_check.h ${CMAKE_CURRENT_LIST_DIR}/bridge_check.cpp
)
# What a later start finds of a bridge set up before.
target_sources(appcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/existing_bridge.h ${CMAKE_CURRENT_LIST_DIR}/existing_bridge.cpp
)
