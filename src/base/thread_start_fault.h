// A test-only switch that makes the library's own thread starts fail as they do when the
// system cannot give another thread, so that tests can show what a failed start leaves behind.
// Nothing in the library sets it.
#pragma once

namespace dw {

// For tests only. After `allowed` more thread starts of the library have succeeded, the next
// one fails with std::system_error (std::errc::resource_unavailable_try_again, what std::thread
// raises when the system refuses a thread); the switch is then off again. A negative value
// turns it off at once.
void FailThreadStartAfterForTesting(int allowed) noexcept;

// Called right before each thread start of the library (the dispatcher's task, the watcher
// thread): throws when the test-only switch says this start fails, does nothing otherwise.
void ThrowIfTestFailsThreadStart();

}  // namespace dw
