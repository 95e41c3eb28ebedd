#include "app/screens/device_selection_screen.h"
