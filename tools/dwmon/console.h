// What dwmon needs of the console: its width, time stamps, UTF-8 output and the request to stop
// (Ctrl-C: SIGINT or SIGTERM, and on Windows the console control events).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dwmon {

// The width of the terminal that standard output writes to; else the COLUMNS variable when it
// holds a positive number; else 0 (no terminal: nothing is cut).
std::size_t TerminalWidth();

// Local time of day with milliseconds, such as 14:03:27.512.
std::string TextTimeStamp(std::chrono::system_clock::time_point when);

// UTC time in ISO 8601 with milliseconds, such as 2026-12-31T14:03:27.512Z.
std::string JsonTimeStamp(std::chrono::system_clock::time_point when);

// Installs the handlers that turn Ctrl-C into a stop request, and sets the console to UTF-8
// output where that is needed.
void PrepareConsole();

// True once a stop has been requested.
bool StopRequested();

}  // namespace dwmon
