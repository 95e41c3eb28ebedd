# Fake devices for the discovery tests, with a self-signed certificate made at build time.
find_program(OPENSSL_PROGRAM openssl REQUIRED)
set(_discovery_cert_dir ${CMAKE_CURRENT_BINARY_DIR}/discovery_certs)
add_custom_command(
  OUTPUT ${_discovery_cert_dir}/device-cert.pem ${_discovery_cert_dir}/device-key.pem
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_discovery_cert_dir}
  COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 36500
          -subj /CN=fake-device -keyout ${_discovery_cert_dir}/device-key.pem
          -out ${_discovery_cert_dir}/device-cert.pem
  VERBATIM)
add_library(discovery_peers STATIC
  fake_devices.h fake_devices.cpp task_runner.h
  ${_discovery_cert_dir}/device-cert.pem ${_discovery_cert_dir}/device-key.pem)
target_compile_definitions(discovery_peers PUBLIC DISCOVERY_PEERS_CERT_DIR="${_discovery_cert_dir}")
target_include_directories(discovery_peers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(discovery_peers PUBLIC Qt6::Network Qt6::Test QCoro6::Core PRIVATE quorvane_options)
