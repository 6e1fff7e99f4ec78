// Report text of an in-memory XML tree, and whole-file replacement.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/file_descriptor.hpp"

namespace ledgra::platform {

struct XmlText {
    std::string text;
    // Characters that XML 1.0 cannot hold, written as U+FFFD.
    size_t replaced = 0;
};

// The tree under `root` in the layout of XmlTextWriter (xmlnode.hpp).
XmlText pretty_xml(const pugi::xml_node& root);

// The system calls whole-file replacement makes. Tests put failing or
// short-writing stand-ins in place; everything else keeps the real calls.
struct FileCalls {
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
    // Random bytes (getrandom(2)), which make the temporary file's name unpredictable.
    std::function<ssize_t(void* buffer, size_t size)> random;
};
// The calls in force (the process's own, inherited by forked processes).
FileCalls& file_calls();

// A file that appears whole or not at all: written to a temporary file in
// the same folder, flushed to disk and renamed into place by `commit`, so
// that neither a killed process nor a crash of the machine leaves a
// half-written file under the name. The rename reaches the disk when the
// writer flushes the folder (`sync_folder`), once after all its files.
// Dropped when not committed. Failures throw OSError naming the path.
//
// The temporary file is `<path>.ledgrad-tmp.<pid>.<16 random hex digits>`
// (of a name too long for that, only its start), created only when that
// name is free (never through a link planted there), so nobody can guess it
// beforehand. An existing file under `path` that is neither a regular file
// nor a link (a device, a FIFO, a folder) is refused; a link there is
// replaced, its target left as it was. A regular file replaced keeps its
// permission bits, and its owner and group as far as the process may set
// them; a new file is made with 0644.
class AtomicFile {
public:
    // The temporary file of `path` written by process `pid`; `unique` is its
    // random part. When the name would pass `name_max` bytes, the temporary
    // keeps only the start of the target's name that fits.
    static std::string temp_path(const std::string& path, pid_t pid, std::string_view unique, size_t name_max = 255);
    // The process whose temporary file the file name `name` is, or 0 when
    // it is no temporary file of this writer.
    static pid_t temp_owner(std::string_view name);

    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);
    void commit();

private:
    [[noreturn]] void fail(const char* what);
    std::string path_;
    std::string tmp_;
    FileDescriptor fd_;
};

void write_file_atomically(const std::string& path, std::string_view content);

// Flushes the entries of `folder` ("" for the current one) to disk, so the
// files renamed into it keep their names after a crash of the machine.
// False, with errno set, when the folder cannot be opened for it (one that
// may be written and searched but not read): it is left unflushed, the
// files in place. A flush that fails throws OSError naming the folder; a
// file system that cannot flush a folder (EINVAL) counts as flushed.
bool sync_folder(const std::string& folder);

// Removes from `folder` the temporary files of AtomicFile writers that no
// longer run (a killed writer's leftovers); a live process's, and any file
// this writer does not name, are kept. Returns the names removed. A folder
// that cannot be read gives none.
std::vector<std::string> remove_stale_temporaries(const std::string& folder);

}  // namespace ledgra::platform
