#include "app/screens/landing_screen.h"
