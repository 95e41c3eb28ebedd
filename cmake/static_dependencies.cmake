# The macOS release links QCoro, libqrencode and ICU statically: App (and, for QCoro, the toolkit)
# carries their code, so the bundle has no library of theirs that macdeployqt could miss, no install
# name or run path of the build Mac, and no architecture that only one of them lacks.
option(QUORVANE_STATIC_DEPENDENCIES "Link QCoro, libqrencode and ICU statically (the macOS release)" OFF)

# Libraries every system has; they stay shared.
set(_quorvane_system_libraries c c++ stdc++ m pthread dl)

if(QUORVANE_STATIC_DEPENDENCIES)
  foreach(_target IN ITEMS QCoro6::Core QCoro6::Network)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type STREQUAL "STATIC_LIBRARY")
      message(FATAL_ERROR "${_target} is a ${_type}, not a static library: build QCoro with "
        "-DBUILD_SHARED_LIBS=OFF into the dependency prefix (README.md, \"Release\")")
    endif()
  endforeach()
endif()

# Links the pkg-config module found by pkg_check_modules(PREFIX ... IMPORTED_TARGET) into TARGET:
# shared through its imported target, or its static archives (with what they need, from `pkg-config
# --static`) when QUORVANE_STATIC_DEPENDENCIES is on. A library of the module without an archive
# stops the configure rather than slipping in as a shared one.
function(quorvane_link_pkg_module target prefix)
  if(NOT QUORVANE_STATIC_DEPENDENCIES)
    target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
    return()
  endif()
  target_include_directories(${target} SYSTEM PRIVATE ${${prefix}_STATIC_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${${prefix}_STATIC_CFLAGS_OTHER})
  set(_linked)
  foreach(_name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(_name IN_LIST _linked)
      continue()
    endif()
    list(APPEND _linked ${_name})
    if(_name IN_LIST _quorvane_system_libraries)
      target_link_libraries(${target} PRIVATE ${_name})
      continue()
    endif()
    unset(_archive)
    find_library(_archive NAMES lib${_name}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS} NO_DEFAULT_PATH NO_CACHE)
    if(NOT _archive)
      message(FATAL_ERROR "no static lib${_name}.a in ${${prefix}_STATIC_LIBRARY_DIRS} for ${prefix}: "
        "build it with static libraries into the dependency prefix (README.md, \"Release\")")
    endif()
    target_link_libraries(${target} PRIVATE ${_archive})
  endforeach()
endfunction()
