#include "linux_netns/uevent_bed.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace dw::linux_bed {

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

std::string EnterBed(const std::string& tree) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return std::string("no user, network and mount namespaces: ") + std::strerror(errno);
    }
    // Root inside, as the caller outside: the files keep their owner.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return "cannot map the user namespace";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    if (mount(tree.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return std::string("cannot mount the tree over /sys: ") + std::strerror(errno);
    }
    return std::string();
}

void LeaveBed() { umount2("/sys", MNT_DETACH); }

std::string KernelRequest(const std::string& action, const std::string& devpath,
                          const std::vector<std::string>& fields) {
    std::string body = action + "@" + devpath;
    body.push_back('\0');
    for (const std::string& field : fields) {
        body += field;
        body.push_back('\0');
    }
    // The kernel takes only requests, of a type past the control messages.
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = NLMSG_MIN_TYPE;
    header.nlmsg_flags = NLM_F_REQUEST;
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message.resize(NLMSG_HDRLEN, '\0');
    return message + body;
}

int RequestSocket() { return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT); }

bool SendToKernel(int socket, const std::string& request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(socket, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(request.size());
}

}  // namespace dw::linux_bed
