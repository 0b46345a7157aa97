// What the sysfs reader needs of the file system, implemented by the system part with POSIX
// calls: a device's folder opened once, its files read relative to it. A tree the library reads
// may hold anything (a test bed, a container's mount, a tree made to hurt it), so a file is read
// only when it is a regular file, without waiting for a writer, and never past a bound.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace dw::linux_backend {

// One folder of the tree, open while the object lives.
class SysfsFolder {
public:
    virtual ~SysfsFolder() = default;
    SysfsFolder(const SysfsFolder&) = delete;
    SysfsFolder& operator=(const SysfsFolder&) = delete;

    // The first maxBytes (or fewer) bytes of the regular file of that name in the folder; nothing
    // when it is missing, is not a regular file (a FIFO, a device node, a folder, a socket) or
    // cannot be read. Never waits for a writer.
    virtual std::optional<std::string> ReadFile(const std::string& name, std::size_t maxBytes) const = 0;

    // True when the folder has an entry of that name (a link counts as itself, not followed).
    virtual bool HasEntry(const std::string& name) const = 0;

    // True while the path the folder was opened by still names this same folder: false once it
    // has gone, or another folder has taken its place.
    virtual bool StillThere() const = 0;

protected:
    SysfsFolder() = default;
};

class SysfsFiles {
public:
    virtual ~SysfsFiles() = default;
    SysfsFiles(const SysfsFiles&) = delete;
    SysfsFiles& operator=(const SysfsFiles&) = delete;

    // The folder at path (links followed), or nothing when there is none.
    virtual std::unique_ptr<SysfsFolder> OpenFolder(const std::string& path) const = 0;

    // True when there is a folder at path (links followed); nothing is opened to tell.
    virtual bool IsFolder(const std::string& path) const = 0;

protected:
    SysfsFiles() = default;
};

}  // namespace dw::linux_backend
