#include "app/quorvane_app.h"
