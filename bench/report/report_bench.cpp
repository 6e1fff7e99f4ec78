// Report benchmark: a run of N testcases, each with 5 sections of 4 steps,
// sent as XML-RPC requests through the server's request handler (the same
// decoding, dispatch, checks and call logging as over the network), then
// the detailed report generated and written. Prints the report's size and
// speed and the heap the report tree takes per report element.
//
//   build/bin/report_bench [testcases=10000]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include "platform/rpc/xmlrpc.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"
#include "server/reports/xml_reports.hpp"

using namespace ledgra;
namespace rpc = ledgra::platform::rpc;
using Clock = std::chrono::steady_clock;

namespace {

size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Every element object reachable from `node` through its fields.
void count_elements(const NodePtr& node, std::unordered_set<const LedgraNode*>& seen) {
    if (!node || !seen.insert(node.get()).second) return;
    for (const auto& field : node->fields()) {
        if (auto child = field.value.node_as<LedgraNode>()) count_elements(child, seen);
        if (field.value.is_list())
            for (const Value& item : field.value.as_list()) count_elements(item.node_as<LedgraNode>(), seen);
    }
}

class Driver {
public:
    explicit Driver(Ledgrad& server) : handler_(server.requests(), server.self_ref()) {}

    void send(std::string_view method, Map args) {
        args.set("clienthost", "bench-host");
        args.set("pid", "4242");
        call(method, List{Value(std::move(args))});
    }
    void call(std::string_view method, const List& params) {
        rpc::Response r = rpc::parse_response(handler_.handle(rpc::encode_call(method, params)));
        ++requests_;
        if (r.is_fault) {
            std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(method.size()), method.data(),
                         platform::text_form(r.fault_string).c_str());
            std::exit(1);
        }
    }
    size_t requests() const { return requests_; }

private:
    RequestHandler handler_;
    size_t requests_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int testcases = argc > 1 ? std::stoi(argv[1]) : 10000;
    auto dir = std::filesystem::temp_directory_path() / ("ledgra-report-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string client_log = (dir / "client.log").string();
    std::ofstream(client_log) << "client log\n";

    Ledgrad server(dir.string(), "server.log");
    Driver d(server);
    size_t heap_before = heap_in_use();
    auto t0 = Clock::now();

    d.call("register_client", List{Value("bench-host"), Value("4242"), Value(""), Value("")});
    d.send("start_testsuite", Map{{"name", "bench"}, {"submitter", "bench"}, {"user", "bench"}, {"archivefile", ""}});
    d.send("start_taskrun", {});
    d.send("start_testscript", Map{{"logfilepath", client_log}, {"taskid", "task-1"}});
    for (int tc = 0; tc < testcases; ++tc) {
        d.send("start_testcase", Map{{"tcid", "tc-" + std::to_string(tc)}, {"logfilepath", client_log}});
        for (int s = 0; s < 5; ++s) {
            d.send("start_casephase", Map{{"sectionid", "section-" + std::to_string(s)}, {"logfilepath", client_log}});
            for (int st = 0; st < 4; ++st) {
                d.send("start_caseact", Map{{"id", "step-" + std::to_string(st)},
                                            {"index", std::to_string(st)},
                                            {"logfilepath", client_log},
                                            {"name", "step " + std::to_string(st)},
                                            {"continue_", true}});
                d.send("stop_caseact", Map{{"result", Map{{"value", "passed"}}}});
            }
            d.send("stop_casephase", Map{{"result", Map{{"value", "passed"}}}});
        }
        d.send("stop_testcase", Map{{"result", Map{{"value", tc % 10 ? "passed" : "failed"}}}});
    }
    d.send("stop_testscript", {});
    d.send("stop_taskrun", {});
    d.send("stop_testsuite", {});
    double build_s = std::chrono::duration<double>(Clock::now() - t0).count();
    size_t heap_tree = heap_in_use() - heap_before;

    std::unordered_set<const LedgraNode*> seen;
    count_elements(server._ledgra->testsuite, seen);

    auto t1 = Clock::now();
    auto dom = server._ledgra->generate_dom();
    double dom_s = std::chrono::duration<double>(Clock::now() - t1).count();
    auto tp = Clock::now();
    platform::XmlText pretty = platform::pretty_xml(dom->document_element());
    double pretty_s = std::chrono::duration<double>(Clock::now() - tp).count();
    dom.reset();
    std::printf("element tree built in %.2f s, its text in %.2f s\n", dom_s, pretty_s);
    t1 = Clock::now();
    platform::XmlText details = resultsdetails_text(*server._ledgra);
    double text_s = std::chrono::duration<double>(Clock::now() - t1).count();
    auto t2 = Clock::now();
    write_xml_reports(*server._ledgra, dir.string());
    double write_s = std::chrono::duration<double>(Clock::now() - t2).count();

    const double mb = static_cast<double>(details.text.size()) / 1e6;
    std::printf("run: %d testcases x 5 sections x 4 steps, %zu requests in %.1f s (%.0f requests/s)\n", testcases,
                d.requests(), build_s, static_cast<double>(d.requests()) / build_s);
    std::printf("report elements in the tree: %zu\n", seen.size());
    std::printf("heap taken by the run: %.1f MB, %.0f bytes per element (target <= 1536)\n", heap_tree / 1e6,
                static_cast<double>(heap_tree) / static_cast<double>(seen.size()));
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
    std::printf("detailed report: %.1f MB, text built in %.2f s (%.0f MB/s, target >= 100)\n", mb, text_s, mb / text_s);
    std::printf("both reports written in %.2f s (%.0f MB/s of detailed report)\n", write_s, mb / write_s);
    std::filesystem::remove_all(dir);
    return 0;
}
