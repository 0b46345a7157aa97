#include "linux/system/posix_sysfs_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace dw::linux_system {

namespace {

// The most read of a file in one go without an allocation: a page and the byte past it, which
// is what the sysfs reader asks of a uevent file.
constexpr std::size_t kOnStackBytes = 4097;

class PosixFolder final : public linux_backend::SysfsFolder {
public:
    PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFolder() override { close(fd_); }

    std::optional<std::string> ReadFile(const std::string& name, std::size_t maxBytes) const override {
        // Without blocking: a FIFO would otherwise wait for a writer for good. Links are not
        // followed (no attribute is a link, and one could lead anywhere), and a terminal
        // never becomes the process's controlling terminal.
        const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::optional<std::string> text;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) text = ReadUpTo(fd, maxBytes);
        close(fd);
        return text;
    }

    bool HasEntry(const std::string& name) const override {
        struct stat status;
        return fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool StillThere() const override {
        // The folder this one is (it stays itself while open, gone or not) against the one the
        // path names now.
        struct stat mine;
        struct stat named;
        return fstat(fd_, &mine) == 0 && stat(path_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
               named.st_ino == mine.st_ino;
    }

private:
    // Reads until maxBytes are in or a read gives fewer bytes than it was asked for: a regular
    // file gives less only at its end, and a sysfs attribute hands out its whole text in one
    // read, so the common file takes one read, not a second to see the end.
    static std::optional<std::string> ReadUpTo(int fd, std::size_t maxBytes) {
        char onStack[kOnStackBytes];
        std::string onHeap;
        char* buffer = onStack;
        if (maxBytes > sizeof onStack) {
            onHeap.resize(maxBytes);
            buffer = &onHeap[0];
        }
        std::size_t got = 0;
        while (got < maxBytes) {
            const ssize_t n = read(fd, buffer + got, maxBytes - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            const std::size_t asked = maxBytes - got;
            got += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < asked) break;
        }
        return std::string(buffer, got);
    }

    int fd_;
    std::string path_;
};

class PosixFiles final : public linux_backend::SysfsFiles {
public:
    bool IsFolder(const std::string& path) const override {
        struct stat status;
        return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    std::unique_ptr<linux_backend::SysfsFolder> OpenFolder(const std::string& path) const override {
        // O_PATH: nothing is opened for reading, so nothing can block or act on the open.
        const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        try {
            return std::make_unique<PosixFolder>(fd, path);
        } catch (...) {
            close(fd);
            throw;
        }
    }
};

}  // namespace

std::shared_ptr<const linux_backend::SysfsFiles> PosixSysfsFiles() {
    static const std::shared_ptr<const linux_backend::SysfsFiles> files = std::make_shared<PosixFiles>();
    return files;
}

}  // namespace dw::linux_system
