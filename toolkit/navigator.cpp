#include "toolkit/navigator.h"
