#include "platform/xmltext.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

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
    static FileCalls calls{::write, ::fsync, ::rename,
                           [](void* buffer, size_t size) { return ::getrandom(buffer, size, 0); }};
    return calls;
}

namespace {

constexpr std::string_view TEMP_MARK = ".ledgrad-tmp.";
constexpr size_t UNIQUE_DIGITS = 16;
// Names taken by someone else are skipped; this many in a row is no accident.
constexpr int NAME_ATTEMPTS = 100;

bool all_of(std::string_view text, std::string_view allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Refuses to put a file in the place of a device, a FIFO or a folder. A link
// under the name is replaced like a regular file: the rename swaps the link
// itself and never writes through it.
void refuse_unless_replaceable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    throw OSError("refusing to replace " + path + ": it is not a regular file");
}

// The longest file name the folder of `path` takes.
size_t longest_name(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : 255;
}

}  // namespace

std::string AtomicFile::temp_path(const std::string& path, pid_t pid, std::string_view unique, size_t name_max) {
    std::string tail = std::string(TEMP_MARK) + std::to_string(pid) + "." + std::string(unique);
    size_t name_start = path.rfind('/') + 1;  // 0 without a folder
    size_t name_size = path.size() - name_start;
    if (name_size + tail.size() <= name_max) return path + tail;
    // A long name keeps what fits of its start, cut between characters;
    // the start-up clean-up needs only the tail.
    size_t keep = name_max > tail.size() ? name_max - tail.size() : 1;
    while (keep > 1 && (static_cast<unsigned char>(path[name_start + keep]) & 0xC0) == 0x80) --keep;
    return path.substr(0, name_start + keep) + tail;
}

pid_t AtomicFile::temp_owner(std::string_view name) {
    size_t mark = name.rfind(TEMP_MARK);
    if (mark == std::string_view::npos || mark == 0) return 0;
    std::string_view rest = name.substr(mark + TEMP_MARK.size());
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return 0;
    std::string_view digits = rest.substr(0, dot), unique = rest.substr(dot + 1);
    if (!all_of(digits, "0123456789") || digits.size() > 9 || unique.size() != UNIQUE_DIGITS ||
        !all_of(unique, "0123456789abcdef"))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    refuse_unless_replaceable(path_);
    size_t name_max = longest_name(path_);
    // O_EXCL: a name that exists, a planted link included, is never opened.
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !fd_.valid(); ++attempt) {
        unsigned char bytes[UNIQUE_DIGITS / 2];
        if (file_calls().random(bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
            fail("cannot name a temporary file for");
        std::string unique;
        for (unsigned char byte : bytes) unique += fmt::format("{:02x}", byte);
        tmp_ = temp_path(path_, ::getpid(), unique, name_max);
        fd_ = FileDescriptor(::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd_.valid() && errno != EEXIST) break;
    }
    if (!fd_.valid()) fail("cannot open");
    // Before any content is written: a private file stays private throughout.
    struct stat old {};
    if (::lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Only a privileged server may give the file another owner; the
        // group alone may still be one of the user's own.
        if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid);
        // After fchown, which clears the set-user-ID and set-group-ID bits.
        if (::fchmod(fd_.get(), old.st_mode & 07777) != 0) fail("cannot set the permissions of");
    }
}

AtomicFile::~AtomicFile() {
    if (fd_.valid()) {
        fd_.close();
        ::unlink(tmp_.c_str());
    }
}

void AtomicFile::fail(const char* what) {
    int err = errno;
    if (fd_.valid()) {
        fd_.close();
        ::unlink(tmp_.c_str());
    }
    throw OSError(List{Value(err), Value(std::string(what) + ": " + std::strerror(err)), Value(path_)});
}

void AtomicFile::write(std::string_view data) {
    if (write_all(fd_.get(), data, file_calls().write) != data.size()) fail("cannot write");
}

void AtomicFile::commit() {
    // The target may have changed while the content was written; a refusal
    // leaves the temporary file to the destructor.
    refuse_unless_replaceable(path_);
    // The content reaches the disk before the name points at it.
    if (file_calls().fsync(fd_.get()) != 0) fail("cannot flush");
    if (fd_.close() != 0) {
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
}

void write_file_atomically(const std::string& path, std::string_view content) {
    AtomicFile file(path);
    file.write(content);
    file.commit();
}

bool sync_folder(const std::string& folder) {
    const std::string name = folder.empty() ? "." : folder;
    const FileDescriptor dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return false;
    int synced = file_calls().fsync(dir.get());
    int err = errno;
    if (synced != 0 && err != EINVAL)
        throw OSError(List{Value(err), Value(std::string("cannot flush the folder: ") + std::strerror(err)),
                           Value(name)});
    return true;
}

std::vector<std::string> remove_stale_temporaries(const std::string& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        pid_t pid = AtomicFile::temp_owner(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // EPERM: the process runs under another user, so it is alive.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(it->path(), remove_ec)) removed.push_back(name);
    }
    return removed;
}

}  // namespace ledgra::platform
