# Method channels, their codec and messenger, the plug-in registrar and the engine / view controller.
target_sources(Toolkit PRIVATE
  channel/method_codec.h channel/method_codec.cpp
  channel/binary_messenger.h channel/binary_messenger.cpp
  channel/method_channel.h channel/method_channel.cpp
  channel/engine.h channel/engine.cpp
  channel/plugin_registrar.h
  channel/view_controller.h channel/view_controller.cpp
)
