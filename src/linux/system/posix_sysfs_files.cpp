#include "linux/system/posix_sysfs_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace dw::linux_system {

namespace {

class PosixFolder final : public linux_backend::SysfsFolder {
public:
    PosixFolder(int fd, std::string path, const struct stat& identity)
        : fd_(fd), path_(std::move(path)), device_(identity.st_dev), inode_(identity.st_ino) {}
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
        struct stat status;
        return stat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
    }

private:
    static std::optional<std::string> ReadUpTo(int fd, std::size_t maxBytes) {
        std::string text(maxBytes, '\0');
        std::size_t got = 0;
        while (got < maxBytes) {
            const ssize_t n = read(fd, &text[got], maxBytes - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        return text;
    }

    int fd_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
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
        struct stat identity;
        if (fstat(fd, &identity) != 0) {
            close(fd);
            return nullptr;
        }
        try {
            return std::make_unique<PosixFolder>(fd, path, identity);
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
