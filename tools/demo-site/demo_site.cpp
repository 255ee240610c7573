#include "demo_site.h"
