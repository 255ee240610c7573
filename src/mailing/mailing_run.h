#pragma once
// What the mailing run decides on its own, apart from the site's answers.

#include "core/records.h"

// Photo filter: 0 every man, 1 only with a photo, 2 only without; any other index lets nobody through.
bool passesPhotoFilter(int filter, const Man &man);
