# Method channels, their codec and messenger, the plug-in registrar and the engine / view controller.
