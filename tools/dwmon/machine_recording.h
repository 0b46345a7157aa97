// dwmon --record FILE: the machine dwmon runs on, written to a scenario file through the
// library's recorder (src/windows/recorder) that dwmon links: this Windows machine as the library's seam
// reaches it, or, in the simulated machine's dwmon, the scenario's machine (built in dwmon's own
// copy of the simulator, not in the library it runs otherwise). docs/recording.md.
#pragma once

#include "options.h"

namespace dwmon {

// Exit statuses: 0 when the file is written; 1 when it cannot be; 2 for a scenario that cannot be
// read. What happened goes to standard error, a line each: the summary and what the file could
// not hold.
int RecordMachine(const Options& options);

}  // namespace dwmon
