# Host sources.
target_sources(hostcore PRIVATE
  shell_runner.h shell_runner.cpp
  elevated_shell.h elevated_shell.cpp
)
