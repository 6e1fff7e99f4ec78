#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/errors.hpp"
#include "platform/utf8.hpp"
#include "platform/xmltext.hpp"
#include "tests/server/server_test_support.hpp"

using namespace ledgra::platform;

TEST(PrettyXmlTest, IndentsAndWritesEmptyAndTextElements) {
    pugi::xml_document doc;
    auto root = doc.append_child("root");
    root.append_attribute("b").set_value("1 & \"2\"");
    root.append_attribute("a").set_value("<x>");
    root.append_child("empty");
    root.append_child("blank").text().set("");
    root.append_child("text").text().set("a<b>&c\nnext line é");
    auto inner = root.append_child("inner");
    inner.append_child("leaf").text().set("1");
    EXPECT_EQ(pretty_xml(root).text,
              "<?xml version=\"1.0\" ?>\n"
              "<root b=\"1 &amp; &quot;2&quot;\" a=\"&lt;x&gt;\">\n"
              "  <empty/>\n"
              "  <blank/>\n"
              "  <text>a&lt;b&gt;&amp;c\nnext line é</text>\n"
              "  <inner>\n"
              "    <leaf>1</leaf>\n"
              "  </inner>\n"
              "</root>\n");
}

TEST(PrettyXmlTest, ReplacesCharactersXmlCannotHold) {
    pugi::xml_document doc;
    auto root = doc.append_child("r");
    // A control character, a broken UTF-8 byte and U+FFFE; tab stays.
    root.text().set("a\x01" "b\xff" "c\xEF\xBF\xBE" "d\te");
    XmlText out = pretty_xml(root);
    EXPECT_EQ(out.replaced, 3u);
    EXPECT_EQ(out.text, "<?xml version=\"1.0\" ?>\n<r>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\te</r>\n");
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(out.text.c_str()));
}

// ---- whole-file replacement ----

namespace {

namespace fs = std::filesystem;
using ledgra::testing_support::fresh_dir;
using ledgra::testing_support::read_file;

// Stand-in system calls for one test; the real ones come back afterwards.
class SwappedFileCalls {
public:
    SwappedFileCalls() : saved_(file_calls()) {}
    ~SwappedFileCalls() { file_calls() = saved_; }
    FileCalls& calls() { return file_calls(); }

private:
    FileCalls saved_;
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder holding report.xml with an earlier, whole content.
struct Folder {
    fs::path dir = fresh_dir("whole-file");
    std::string path = (dir / "report.xml").string();
    Folder() {
        fs::create_directories(dir);
        write_file_atomically(path, "previous report, whole\n");
    }
};

}  // namespace

TEST(WholeFile, ReplacesTheContentWholeAndLeavesNoTemporaryFile) {
    Folder f;
    write_file_atomically(f.path, "second");
    EXPECT_EQ(read_file(f.path), "second");
    EXPECT_EQ(names_in(f.dir), std::vector<std::string>{"report.xml"});
}

// Each step of the replacement failing: the error names the file and the
// system's reason; the earlier file stays whole and no temporary file is left.
TEST(WholeFile, AFailingStepKeepsAWholeFileAndLeavesNoTemporaryFile) {
    enum Step { Write, LaterWrite, FlushFile, Rename };
    struct Case {
        const char* name;
        Step step;
        int error;
        const char* content_after;
    };
    const Case cases[] = {
        {"first write", Write, ENOSPC, "previous report, whole\n"},
        {"a later write", LaterWrite, EIO, "previous report, whole\n"},
        {"flush of the file", FlushFile, EIO, "previous report, whole\n"},
        {"rename", Rename, EXDEV, "previous report, whole\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        SwappedFileCalls swap;
        int writes = 0;
        auto fail = [&c](Step step) {
            if (step != c.step) return false;
            errno = c.error;
            return true;
        };
        swap.calls().write = [&](int fd, const void* data, size_t size) -> ssize_t {
            if (fail(++writes == 1 ? Write : LaterWrite)) return -1;
            return ::write(fd, data, std::min<size_t>(size, 4));  // short writes reach the later-write case
        };
        swap.calls().fsync = [&](int fd) { return fail(FlushFile) ? -1 : ::fsync(fd); };
        swap.calls().rename = [&](const char* from, const char* to) { return fail(Rename) ? -1 : ::rename(from, to); };
        try {
            write_file_atomically(f.path, "new report");
            ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
            EXPECT_NE(e.str().find(f.path), std::string::npos) << e.str();
            EXPECT_NE(e.str().find(std::strerror(c.error)), std::string::npos) << e.str();
        }
        EXPECT_EQ(read_file(f.path), c.content_after);
        EXPECT_EQ(names_in(f.dir), std::vector<std::string>{"report.xml"});
    }
}

TEST(WholeFile, AMissingFolderFailsNamingThePath) {
    auto dir = fresh_dir("whole-file-missing");
    std::string path = (dir / "report.xml").string();
    try {
        write_file_atomically(path, "x");
        ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
        EXPECT_NE(e.str().find(path), std::string::npos) << e.str();
    }
    EXPECT_FALSE(fs::exists(dir));
}

// Writes that stop short or are interrupted by a signal go on where they stopped.
TEST(WholeFile, ShortAndInterruptedWritesStillWriteEverything) {
    Folder f;
    SwappedFileCalls swap;
    int calls = 0;
    swap.calls().write = [&](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 7));
    };
    std::string content;
    for (int i = 0; i < 200; ++i) content += "line " + std::to_string(i) + "\n";
    AtomicFile file(f.path);
    file.write(content.substr(0, 100));
    file.write(content.substr(100));
    file.commit();
    EXPECT_EQ(read_file(f.path), content);
    EXPECT_GT(calls, static_cast<int>(content.size() / 7));
}

// Durable on disk, not only in the page cache: each file's content is
// flushed before the new name points at it, and the folder once, after the
// writer's last rename.
TEST(WholeFile, FlushesEachFileBeforeItsRenameAndTheFolderOnceAfterAll) {
    Folder f;
    SwappedFileCalls swap;
    std::vector<std::string> steps;
    swap.calls().fsync = [&](int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        steps.push_back(S_ISDIR(st.st_mode) ? "flush folder" : "flush file of " + std::to_string(st.st_size));
        return ::fsync(fd);
    };
    swap.calls().rename = [&](const char* from, const char* to) {
        steps.push_back("rename");
        return ::rename(from, to);
    };
    write_file_atomically(f.path, "12345");
    write_file_atomically((f.dir / "summary.xml").string(), "123");
    EXPECT_TRUE(sync_folder(f.dir.string()));
    EXPECT_EQ(steps, (std::vector<std::string>{"flush file of 5", "rename", "flush file of 3", "rename",
                                               "flush folder"}));
}

// A folder that cannot be opened is left unflushed (false, with the reason
// in errno); a flush that fails names the folder; a file system that cannot
// flush a folder counts as flushed; "" is the current folder.
TEST(FolderFlush, AnswersOrFailsAsTheFolderAndItsFlushAllow) {
    struct Case {
        const char* name;
        std::string folder;
        int flush_error;  // 0: the flush succeeds
        bool flushed;
        int open_error;   // errno when not flushed
        bool throws;
    };
    const fs::path dir = fresh_dir("folder-flush");
    fs::create_directories(dir);
    const Case cases[] = {
        {"a folder", dir.string(), 0, true, 0, false},
        {"the current folder", "", 0, true, 0, false},
        {"a missing folder", (dir / "gone").string(), 0, false, ENOENT, false},
        {"a file, not a folder", (dir / "file").string(), 0, false, ENOTDIR, false},
        {"a flush the file system cannot make", dir.string(), EINVAL, true, 0, false},
        {"a failing flush", dir.string(), EIO, false, 0, true},
    };
    std::ofstream(dir / "file") << "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwappedFileCalls swap;
        swap.calls().fsync = [&](int fd) {
            if (c.flush_error == 0) return ::fsync(fd);
            errno = c.flush_error;
            return -1;
        };
        errno = 0;
        try {
            const bool flushed = sync_folder(c.folder);
            const int error = errno;
            EXPECT_EQ(flushed, c.flushed);
            EXPECT_FALSE(c.throws);
            if (!flushed) {
                EXPECT_EQ(error, c.open_error);
            }
        } catch (const OSError& e) {
            EXPECT_TRUE(c.throws) << e.str();
            EXPECT_NE(e.str().find(c.folder), std::string::npos) << e.str();
            EXPECT_NE(e.str().find(std::strerror(c.flush_error)), std::string::npos) << e.str();
        }
    }
}

// A folder that may be written and searched but not read (0333): files are
// replaced in it, and the flush after them, which needs to open the folder,
// answers that it could not. Root reads any folder, so a root test process
// checks this as nobody.
TEST(FolderFlush, AFolderThatCannotBeReadTakesTheFilesAndIsLeftUnflushed) {
    if (!ledgra::testing_support::can_drop_root()) GTEST_SKIP() << "root may not become another user here";
    const fs::path dir = fresh_dir("folder-flush-unreadable");
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                             fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 0: both written, the flush refused with EACCES.
        int status = 1;
        try {
            if (ledgra::testing_support::drop_root()) {
                write_file_atomically((dir / "details.xml").string(), "details");
                write_file_atomically((dir / "summary.xml").string(), "summary");
                status = !sync_folder(dir.string()) && errno == EACCES ? 0 : 2;
            }
        } catch (...) {
            status = 3;
        }
        std::_Exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    fs::permissions(dir, fs::perms::owner_all);  // so its owner may read and remove it again
    EXPECT_EQ(read_file(dir / "details.xml"), "details");
    EXPECT_EQ(read_file(dir / "summary.xml"), "summary");
}

// The temporary name is drawn at random and taken only when free. A link
// planted at a drawn name (as if one could guess the draw), to a file or to
// nothing, is neither followed nor removed: the writer draws again, or,
// when every draw is taken, fails without writing anything.
TEST(WholeFile, ALinkAtTheDrawnTemporaryNameIsNeitherFollowedNorRemoved) {
    struct Case {
        const char* name;
        int alike_draws;  // draws that give the planted name
        bool victim_exists;
        const char* content_after;
    };
    const Case cases[] = {
        {"taken twice, to a file", 2, true, "new report"},
        {"taken once, to nothing", 1, false, "new report"},
        {"taken every time", 1000, true, "previous report, whole\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        SwappedFileCalls swap;
        int draws = 0;
        swap.calls().random = [&](void* buffer, size_t size) -> ssize_t {
            std::memset(buffer, draws++ < c.alike_draws ? 0xab : 0xcd, size);
            return static_cast<ssize_t>(size);
        };
        const fs::path victim = f.dir / "victim";
        if (c.victim_exists) std::ofstream(victim) << "precious\n";
        const fs::path planted = AtomicFile::temp_path(f.path, ::getpid(), "abababababababab");
        fs::create_symlink(victim, planted);
        try {
            write_file_atomically(f.path, "new report");
        } catch (const OSError& e) {
            EXPECT_GE(c.alike_draws, 100) << e.str();
        }
        EXPECT_EQ(read_file(f.path), c.content_after);
        EXPECT_TRUE(fs::is_symlink(planted));
        if (c.victim_exists) EXPECT_EQ(read_file(victim), "precious\n");
        else EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        EXPECT_EQ(names_in(f.dir).size(), c.victim_exists ? 3u : 2u);
    }
}

// A device, a FIFO or a folder under the name is refused before the writer
// creates its temporary file, and again before the rename; a link there is
// replaced by the new file and its target keeps its content.
TEST(WholeFile, ATargetThatIsNoRegularFileIsRefusedAndKept) {
    Folder f;
    const fs::path fifo = f.dir / "fifo", folder = f.dir / "folder", link = f.dir / "link";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    fs::create_symlink(f.path, link);
    write_file_atomically(link.string(), "through no link");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "through no link");
    for (const fs::path& target : {fifo, folder}) {
        std::string text;
        try {
            write_file_atomically(target.string(), "new report");
        } catch (const OSError& e) {
            text = e.str();
        }
        EXPECT_NE(text.find("refusing to replace " + target.string() + ": it is not a regular file"),
                  std::string::npos)
            << text;
    }
    // Replaced by a FIFO while the content was being written.
    const fs::path later = f.dir / "later";
    {
        AtomicFile file(later.string());
        file.write("new report");
        ASSERT_EQ(mkfifo(later.c_str(), 0600), 0);
        EXPECT_THROW(file.commit(), OSError);
    }
    EXPECT_TRUE(fs::is_fifo(later));
    EXPECT_EQ(names_in(f.dir), (std::vector<std::string>{"fifo", "folder", "later", "link", "report.xml"}));
    EXPECT_EQ(read_file(f.path), "previous report, whole\n");
}

// Only temporary files this writer names are its own to clean up: a user's
// file that merely looks temporary stays, whatever its digits.
TEST(WholeFile, StaleTemporaryFilesOfEndedWritersAreRemoved) {
    auto dir = fresh_dir("stale");
    fs::create_directories(dir);
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    const std::string unique = "0123456789abcdef";
    const std::string dead_details = AtomicFile::temp_path("ResultsDetails.xml", ended, unique);
    const std::string live_details = AtomicFile::temp_path("ResultsDetails.xml", running, unique);
    const std::string own = AtomicFile::temp_path("ResultsSummary.xml", ::getpid(), unique);
    std::vector<std::string> users{"results_backup.tmp.4000000",
                                         "ResultsDetails.xml.tmp." + std::to_string(ended),
                                         AtomicFile::temp_path("notes", ended, "0123"),
                                         AtomicFile::temp_path("notes", ended, unique) + ".bak",
                                         "notes.tmp.x1"};
    // A process id field that only starts with one is no process id.
    for (const std::string& field : {std::to_string(ended) + "z", "+" + std::to_string(ended),
                                     " " + std::to_string(ended), std::to_string(ended) + " "})
        users.push_back("x.ledgrad-tmp." + field + "." + unique);
    for (const std::string& name : {dead_details, live_details, own, std::string("ResultsDetails.xml"),
                                    std::string("server.log")})
        touch(name);
    for (const std::string& name : users) touch(name);
    EXPECT_EQ(remove_stale_temporaries(dir.string()), std::vector<std::string>{dead_details});
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    std::vector<std::string> kept{"ResultsDetails.xml", live_details, own, "server.log"};
    kept.insert(kept.end(), users.begin(), users.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir), kept);
    EXPECT_TRUE(remove_stale_temporaries((dir / "missing").string()).empty());
}

// The temporary of a name too long to take the writer's tail keeps only the
// start of the name, cut between characters: whatever the characters' length
// and wherever the limit falls, a leftover temporary's name is whole UTF-8,
// fits the folder, and still names its writer for the start-up clean-up.
TEST(WholeFile, TheTemporaryOfALongNameKeepsWholeCharacters) {
    for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        std::string name;
        while (name.size() < 255) name += character;
        const std::string path = "/reports/" + name;
        for (size_t name_max = 100; name_max <= 108; ++name_max) {
            SCOPED_TRACE(std::to_string(character.size()) + "-byte characters, names up to " +
                         std::to_string(name_max) + " bytes");
            const std::string temp = AtomicFile::temp_path(path, 4242, "0123456789abcdef", name_max);
            ASSERT_EQ(temp.rfind("/reports/", 0), 0u) << temp;
            const std::string temp_name = temp.substr(9);
            EXPECT_LE(temp_name.size(), name_max);
            std::string repaired;
            EXPECT_EQ(append_utf8_repaired(repaired, temp_name), 0u) << temp_name;
            const size_t kept = temp_name.find(".ledgrad-tmp.");
            ASSERT_NE(kept, std::string::npos) << temp_name;
            EXPECT_EQ(kept % character.size(), 0u) << temp_name;
            EXPECT_GT(temp_name.size() + character.size(), name_max) << "more cut than a character";
            EXPECT_EQ(name.substr(0, kept), temp_name.substr(0, kept));
            EXPECT_EQ(AtomicFile::temp_owner(temp_name), 4242);
        }
    }
}
