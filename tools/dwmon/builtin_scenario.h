// The built-in desk scenario (examples/scenarios/desk.json, built into dwmon): what dwmon runs
// on the simulated machine when no --scenario is given.
#pragma once

namespace dwmon {

// The scenario's JSON text, NUL-terminated.
extern const char* const kBuiltinDeskScenario;

}  // namespace dwmon
