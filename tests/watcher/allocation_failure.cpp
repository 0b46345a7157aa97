// This executable's replacement of the global operator new.
#include "watcher/allocation_failure_hook.h"
