#include "app/l10n/app_localizations_en.h"
