#include "startup/version.h"
