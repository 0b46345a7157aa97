// The kernel's own device events, read from its uevent netlink socket: the source on a system
// without udevd (a minimal system, the test guest).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "linux/portable/event_source.h"

namespace dw::linux_system {

class KernelUeventSource final : public linux_backend::EventSource {
public:
    // Opens and binds the socket: events are queued from here on. Throws std::system_error
    // when the socket cannot be made.
    KernelUeventSource();
    ~KernelUeventSource() override;

    // The source over a datagram socket a test made and wrote to (the source owns it).
    static std::unique_ptr<KernelUeventSource> OverSocketForTesting(int socket);

    // Only messages the kernel itself sent (netlink port 0, told by a whole netlink sender
    // address) are believed; other processes may send to the group too.
    std::optional<linux_backend::Uevent> TakeReady() override;
    std::unique_ptr<linux_backend::SourceWaiter> NewWaiter(linux_backend::SourceWaiter::Wakes wakes) override;

private:
    explicit KernelUeventSource(int socket);

    int socket_;
    std::vector<char> buffer_;  // one message
};

}  // namespace dw::linux_system
