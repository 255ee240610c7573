#include "mailing_run.h"

bool passesPhotoFilter(int filter, const Man &man)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        return !man.photo.isEmpty();
    case 2:
        return man.photo.isEmpty();
    default:
        return false;
    }
}
