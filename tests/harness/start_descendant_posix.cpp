/*
 * Forks: the child gets true, the parent false, even when fork fails.
 */
#include "start_descendant.h"

#include <unistd.h>

bool start_descendant()
{
    return ::fork() == 0;
}
