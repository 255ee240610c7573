#pragma once
// The mailing run: pass after pass over the men online until Stop or the site's answers end it.

#include "core/shared_state.h"

#include <qcoro/qcorotask.h>

class Velarion;

// Photo filter: 0 every man, 1 only with a photo, 2 only without; any other index lets nobody through.
bool passesPhotoFilter(int filter, const Man &man);
QCoro::Task<> runMailing(Velarion &app);
