# Host sources.
target_sources(hostcore PRIVATE
  shell_runner.h shell_runner.cpp
  elevated_shell.h elevated_shell.cpp
  app_delegate.h app_delegate.cpp
  app_library.h app_library.cpp
  load_failure.h load_failure.cpp
  main_window.h main_window.cpp
)
