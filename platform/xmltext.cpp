#include "platform/xmltext.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.hpp"
#include "platform/framework.hpp"
#include "platform/xmlnode.hpp"

namespace ledgra::platform {

namespace {

void copy_element(const pugi::xml_node& node, XmlNode parent) {
    XmlNode out = parent.append_child(node.name());
    for (const auto& attr : node.attributes()) out.append_attribute(attr.name()).set_value(attr.value());
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) {
            copy_element(child, out);
        } else if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) && *child.value()) {
            out.text().set(child.value());
        }
    }
}

}  // namespace

XmlText pretty_xml(const pugi::xml_node& root) {
    XmlTextWriter writer;
    copy_element(root, writer.document());
    XmlText result;
    result.text = writer.finish();
    result.replaced = writer.replaced();
    return result;
}

// ---- whole-file replacement ----

FileCalls& file_calls() {
    static FileCalls calls{::write, ::fsync, ::rename};
    return calls;
}

std::string AtomicFile::temp_path(const std::string& path, pid_t pid) {
    return path + ".tmp." + std::to_string(pid);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), tmp_(temp_path(path_, ::getpid())) {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot open");
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
    }
}

void AtomicFile::fail(const char* what) {
    int err = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
        fd_ = -1;
    }
    throw OSError(List{Value(err), Value(std::string(what) + ": " + std::strerror(err)), Value(path_)});
}

void AtomicFile::write(std::string_view data) {
    if (!write_all(fd_, data, file_calls().write)) fail("cannot write");
}

void AtomicFile::commit() {
    // The content reaches the disk before the name points at it.
    if (file_calls().fsync(fd_) != 0) fail("cannot flush");
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        int err = errno;
        ::unlink(tmp_.c_str());
        errno = err;
        fail("cannot write");
    }
    if (file_calls().rename(tmp_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp_.c_str());
        errno = err;
        fail("cannot replace");
    }
    // The rename itself lives in the folder.
    std::string folder = std::filesystem::path(path_).parent_path().string();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("cannot open the folder of");
    int synced = file_calls().fsync(dir);
    int err = errno;
    ::close(dir);
    // Some file systems cannot flush a folder (EINVAL); the file is in place.
    if (synced != 0 && err != EINVAL) {
        errno = err;
        fail("cannot flush the folder of");
    }
}

void write_file_atomically(const std::string& path, std::string_view content) {
    AtomicFile file(path);
    file.write(content);
    file.commit();
}

std::vector<std::string> remove_stale_temporaries(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        size_t mark = name.rfind(".tmp.");
        if (mark == std::string::npos || mark == 0) continue;
        std::string digits = name.substr(mark + 5);
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || pid == ::getpid()) continue;
        // EPERM: the process runs under another user, so it is alive.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(it->path(), remove_ec)) removed.push_back(name);
    }
    return removed;
}

}  // namespace ledgra::platform
