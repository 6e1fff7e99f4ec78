#include "platform/xmltext.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// ---- AtomicFile ----

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp." + std::to_string(::getpid())) {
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
    if (!write_all(fd_, data)) fail("cannot write");
}

void AtomicFile::commit() {
    if (::close(fd_) != 0) {
        fd_ = -1;
        int err = errno;
        ::unlink(tmp_.c_str());
        errno = err;
        fail("cannot write");
    }
    fd_ = -1;
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp_.c_str());
        errno = err;
        fail("cannot replace");
    }
}

void write_file_atomically(const std::string& path, std::string_view content) {
    AtomicFile file(path);
    file.write(content);
    file.commit();
}

}  // namespace ledgra::platform
