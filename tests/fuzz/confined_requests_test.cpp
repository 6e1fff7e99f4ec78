// The request target's handler thread (fuzz/confined_requests.hpp): no body
// makes it create, replace or remove a file outside its folder, and its
// seed corpus holds a valid call of every request the server lists.
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/confined_requests.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "platform/vemo/importer.hpp"

namespace ledgra::fuzzing {
namespace {

namespace fs = std::filesystem;
namespace rpc = platform::rpc;

const fs::path SEEDS = fs::path(LEDGRA_SOURCE_DIR) / "fuzz" / "corpus" / "requests";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bodies of a seed, split at NUL bytes as the target splits its input.
std::vector<std::string> bodies_of(const std::string& seed) {
    std::string input = read_file(SEEDS / seed);
    std::vector<std::string> bodies;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        bodies.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return bodies;
}

// Every body in turn; the answer to the last.
rpc::Response run(ConfinedRequests& requests, const std::vector<std::string>& bodies) {
    std::string answer;
    for (const std::string& body : bodies) answer = requests.handle(body);
    return rpc::parse_response(answer);
}

// Every file below `dir` with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        out[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
    return out;
}

// A variable set while it lives, then put back as it was, or unset.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (was_)
            ::setenv(name_, was_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> was_;
};

// Confined requests, and a folder outside theirs holding one file. Skipped
// where the machine refuses confinement; any other failure to confine fails.
class Outside : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            requests.emplace();
        } catch (const ConfinedRequests::Unavailable& e) {
            GTEST_SKIP() << e.what();
        }
        std::string name = (fs::temp_directory_path() / "ledgra-outside-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(name.data())) << name << ": " << std::strerror(errno);
        outside = name;
        std::ofstream(outside / "kept.html") << "kept";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!outside.empty()) fs::remove_all(outside, ignored);
    }
    std::optional<ConfinedRequests> requests;
    fs::path outside;
};

struct PageCase {
    const char* label;
    // The page's path as sent, given the confined folder and the outside one.
    std::string (*file)(const fs::path& folder, const fs::path& outside);
    bool inside;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.label; }

class PagePath : public Outside, public ::testing::WithParamInterface<PageCase> {};

// The log-view page is written to any path a call names: only one in the
// folder is written, and the outside stays as it was, whichever way the
// path reaches it.
TEST_P(PagePath, IsWrittenOnlyInsideTheFolder) {
    const PageCase& c = GetParam();
    std::vector<std::string> bodies = bodies_of("generate_html_logs");
    rpc::MethodCall call = rpc::parse_call(bodies.back());
    ASSERT_EQ(call.method, "generate_html_logs");
    const std::string file = c.file(requests->folder(), outside);
    fs::create_directory_symlink(outside, requests->folder() / "link");
    call.params.at(0).as_map().set("file", file);
    bodies.back() = rpc::encode_call(call.method, call.params);
    rpc::Response answer = run(*requests, bodies);
    EXPECT_EQ(contents(outside), (std::map<std::string, std::string>{{"kept.html", "kept"}}));
    EXPECT_EQ(answer.is_fault, !c.inside) << file;
    EXPECT_EQ(fs::exists(requests->folder() / "page.html"), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PagePath,
    ::testing::Values(
        PageCase{"InTheFolder", [](const fs::path&, const fs::path&) { return std::string("page.html"); }, true},
        PageCase{"Absolute", [](const fs::path&, const fs::path& out) { return (out / "page.html").string(); }, false},
        PageCase{"ReplacingAFile", [](const fs::path&, const fs::path& out) { return (out / "kept.html").string(); },
                 false},
        PageCase{"UpAndOut",
                 [](const fs::path& folder, const fs::path& out) {
                     return (fs::relative(out, folder) / "page.html").string();
                 },
                 false},
        PageCase{"ThroughALink", [](const fs::path&, const fs::path&) { return std::string("link/page.html"); },
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

// The upload's importer is a program the server starts: it is held to the
// folder as the server is.
TEST_F(Outside, AProgramARequestStartsIsConfinedToo) {
    const fs::path importer = outside / "importer.sh";
    std::ofstream(importer) << "#!/bin/sh\necho imported > " << (outside / "imported").string() << "\n";
    fs::permissions(importer, fs::perms::owner_all);
    ScopedVariable importing(platform::vemo::IMPORTER_VARIABLE, importer.string());
    std::vector<std::string> bodies = bodies_of("generate_vemo_report");
    rpc::MethodCall call = rpc::parse_call(bodies.back());
    call.params.at(0).as_map().set("post", true);
    bodies.back() = rpc::encode_call(call.method, call.params);
    run(*requests, bodies);
    EXPECT_FALSE(fs::exists(outside / "imported"));
    EXPECT_TRUE(fs::exists(requests->folder() / "vemo.results")) << "the report itself is written";
}

// Requests that refuse every call, with their fault: an element tree and a
// record of the tree cannot travel in XML-RPC.
const std::map<std::string, std::string> ALWAYS_REFUSED{
    {"generate_resultsdetails_dom", "<class 'TypeError'>:cannot marshal an element tree"},
    {"get_vemo_resultrecord", "<class 'TypeError'>:get_vemo_resultrecord needs a testcase or subtest of the report "
                              "tree, which no request can carry"}};

// The seeds' requests: confined where the machine allows it; where it
// refuses, on a thread that is not, the process's working folder set to
// theirs while they live. Any other failure to confine fails the check. The seeds write only names relative to it, so they need no
// confinement; the target itself never runs unconfined.
class SeedRequests {
public:
    SeedRequests() {
        try {
            requests_.emplace();
        } catch (const ConfinedRequests::Unavailable& e) {
            unconfined_because = e.what();
            requests_.emplace(ConfinedRequests::Confinement::None);
            back_ = fs::current_path();
            fs::current_path(requests_->folder());
        }
    }
    ~SeedRequests() {
        std::error_code ignored;
        if (!back_.empty()) fs::current_path(back_, ignored);
    }
    ConfinedRequests& operator*() { return *requests_; }
    ConfinedRequests* operator->() { return &*requests_; }

    std::string unconfined_because;

private:
    std::optional<ConfinedRequests> requests_;
    fs::path back_;
};

// Each seed is a started run up to a call of its request: the corpus
// reaches every request, and a new request without a seed fails here.
TEST(Seeds, HoldAValidCallOfEveryListedRequest) {
    platform::List methods;
    {
        SeedRequests requests;
        if (!requests.unconfined_because.empty())
            std::cout << "unconfined (" << requests.unconfined_because << ")\n";
        methods = rpc::parse_response(requests->handle(rpc::encode_call("system.listMethods", {}))).value.as_list();
    }
    ASSERT_GT(methods.size(), 50u);
    for (const Value& listed : methods) {
        const std::string method = listed.as_text();
        if (!fs::exists(SEEDS / method)) {
            ADD_FAILURE() << method << " has no seed";
            continue;
        }
        SeedRequests requests;
        std::vector<std::string> bodies = bodies_of(method);
        EXPECT_EQ(rpc::parse_call(bodies.back()).method, method);
        rpc::Response answer = run(*requests, bodies);
        const std::string said = answer.is_fault ? "fault " + platform::text_form(answer.fault_string) : "answered";
        const auto refused = ALWAYS_REFUSED.find(method);
        EXPECT_EQ(said, refused == ALWAYS_REFUSED.end() ? "answered" : "fault " + refused->second) << method;
        std::cout << method << ": " << said << "\n";
    }
}

}  // namespace
}  // namespace ledgra::fuzzing
