#include "server/endpoint.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/diagnostic_output.hpp"
#include "platform/rpc/xmlrpc.hpp"

namespace ledgra {

namespace rpc = platform::rpc;

namespace {
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::string RequestHandler::handle(std::string_view body) const {
    // The request's log records go to the file together once it is answered;
    // only the call log's entry lines go before its operation runs.
    platform::LogBatch batch;
    try {
        rpc::MethodCall call = rpc::parse_call(body);
        Value result = table_.call(call.method, std::move(call.params), self_);
        return rpc::encode_response(result);
    } catch (...) {
        FaultReply reply = fault_reply(std::current_exception());
        return rpc::encode_fault(reply.faultCode, reply.faultString);
    }
}

OrphanFreeSimpleXMLRPCServer::OrphanFreeSimpleXMLRPCServer(const std::string& host, uint16_t port,
                                                           const RequestHandler& handler,
                                                           const ServingSettings& settings)
    : orphan_check_interval_(std::chrono::duration<double>(settings.orphan_check_interval).count()),
      last_orphan_check_time_(now_seconds()),
      original_parent_(getppid()),
      log_(platform::get_logger("zorvat.ledgra.ledgrad")),
      http_(host, port, std::string(RequestHandler::rpc_path),
            [&handler](std::string_view body) { return handler.handle(body); }, [this] { service_actions(); },
            settings.limits) {}

void OrphanFreeSimpleXMLRPCServer::serve_forever() {
    http_.stop_on_signals();
    http_.run();
}

void OrphanFreeSimpleXMLRPCServer::service_actions() {
    double now = now_seconds();
    if (now - last_orphan_check_time_ <= orphan_check_interval_) return;
    last_orphan_check_time_ = now;
    pid_t parent = getppid();
    pid_t own = getpid();
    // Only a changed parent means the launcher has gone: whoever adopted the
    // orphan (init or a subreaper) differs from it, while a launcher that is
    // process 1 itself (a container's first process) still lives.
    if (parent != original_parent_ && own != 1) {
        log_.debug("exiting orphan Ledgra server process {}", own);
        // Whoever started the server in the background sees why it ended.
        // Written without waiting: a reader that no longer reads must not keep it from exiting.
        platform::print_without_waiting(fmt::format("Ledgra server process {} exits: the process that started it "
                                                    "(pid {}) has ended\n",
                                                    own, original_parent_),
                                        STDERR_FILENO);
        throw SystemExit{0};
    }
}

}  // namespace ledgra
