# Runs at install time (see cmake/install.cmake): the bin/ link to the program and the desktop entry,
# both for the prefix being installed to. DESTDIR stages the tree; the entry names the final path.

function(quorvane_install_path out dir)
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

quorvane_install_path(_bindir "${QUORVANE_BINDIR}")
quorvane_install_path(_private "${QUORVANE_PRIVATE_DIR}")
quorvane_install_path(_datadir "${QUORVANE_DATADIR}")
set(_program "${_bindir}/Quorvane")
if(_program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install prefix holds a control character; a desktop entry cannot name it")
endif()

# Relative, so the staged tree still works once moved to its prefix.
file(RELATIVE_PATH _target "${_bindir}" "${_private}/Quorvane")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${_bindir}")
message(STATUS "Installing: $ENV{DESTDIR}${_program} -> ${_target}")
file(CREATE_LINK "${_target}" "$ENV{DESTDIR}${_program}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_program}")

# Exec: one quoted argument (backslash, quote, backtick and dollar escaped), % doubled, and then the
# string rule that doubles every backslash again. TryExec is a plain string.
string(REPLACE "\\" "\\\\" _arg "${_program}")
string(REPLACE "\"" "\\\"" _arg "${_arg}")
string(REPLACE "`" "\\`" _arg "${_arg}")
string(REPLACE "$" "\\$" _arg "${_arg}")
string(REPLACE "%" "%%" _arg "${_arg}")
string(REPLACE "\\" "\\\\" QUORVANE_DESKTOP_EXEC "\"${_arg}\"")
string(REPLACE "\\" "\\\\" QUORVANE_DESKTOP_TRYEXEC "${_program}")
set(QUORVANE_DESKTOP_ICON "${QUORVANE_DESKTOP_ID}")

# The manifest lists paths without DESTDIR, as CMake's own entries do.
set(_entry "${_datadir}/applications/${QUORVANE_DESKTOP_ID}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${_entry}")
configure_file("${QUORVANE_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
