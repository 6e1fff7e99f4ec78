/*
 * Holds the fault code table and the errors that draw on it. A subclass constructor picks its
 * text, the caller's message or a default composed from the ids, and passes it with its class name
 * to LedgraError, which looks up the code. `fault_reply` turns a caught exception into the
 * answer's code and text. Both tables are filled during static initialization, so these errors
 * must not be constructed earlier.
 */
#include "exceptions/ledgra_mishaps.hpp"

#include "platform/error_forms.hpp"

namespace ledgra {

// The names must equal the class-name texts the constructors below pass, as codes are looked up by
// name.
const std::map<int, std::string> LedgraFaults = {
    {100, "LedgraError"},
    {101, "TestscriptNotFound"},
    {102, "TestcaseNotFound"},
    {103, "SubTestNotFound"},
    {104, "InvalidOptionError"},
    {105, "UnknownParentPIDError"},
    {106, "UnknownParentClientError"},
    {107, "UnknownPIDError"},
    {108, "UnknownClientError"},
    {109, "NoConnectionError"},
    {110, "ServerNotStarted"},
    {111, "InvalidOperationError"},
};

namespace {

platform::Map reversed_faults() {
    platform::Map codes;
    for (const auto& [code, name] : LedgraFaults) codes.set(name, code);
    return codes;
}

// The given message when it counts as true, else the class's default text.
std::string fault_text(const Value& message, const std::string& default_text) {
    // The result is a text whatever kind of value `message` is, which the subclasses' `as_text`
    // relies on. The default arrives already composed, even when it goes unused.
    return message.truthy() ? text_form(message) : default_text;
}

std::string t(const Value& v) { return text_form(v); }

// Host name the clients use to reach the server.
constexpr const char* kLoopbackHost = "localhost";

}  // namespace

// Must stay below LedgraFaults: objects in one source file are initialized in order of definition,
// and this one reads the other.
const platform::AttrDict LedgraFaultCodes(reversed_faults());

// "TestcaseNotFound", for example, gives code 102.
LedgraError::LedgraError(std::string_view class_name, Value faultString)
    : XmlRpcFault(static_cast<int>(LedgraFaultCodes.get(class_name).as_int()), std::move(faultString)) {}

TestscriptNotFound::TestscriptNotFound(const Args& a)
    : LedgraError("TestscriptNotFound", fault_text(a.message, "Test script not found")) {}

TestcaseNotFound::TestcaseNotFound(const Args& a)
    : LedgraError("TestcaseNotFound", fault_text(a.message, "Testcase with ID " + t(a.tcid) + " not found")) {}

SubTestNotFound::SubTestNotFound(const Args& a)
    : LedgraError("SubTestNotFound", fault_text(a.message, "Subtest with ID " + t(a.subtcid) + " not found")) {}

InvalidOptionError::InvalidOptionError(const Args& a)
    : LedgraError("InvalidOptionError", fault_text(a.message, "Invalid option for a certain field/element")) {}

// One `host` serves both clients: host h1, pid 42 and ppid 7 name the parent as h1, 7 and the
// child as h1, 42. UnknownParentClientError takes a separate `parenthost`.
UnknownParentPIDError::UnknownParentPIDError(const Args& a)
    : LedgraError("UnknownParentPIDError",
                  fault_text(a.message, "Client (host: " + t(a.host) + ", pid: " + t(a.ppid) +
                                            ") parent of Client (host: " + t(a.host) + ", pid: " + t(a.pid) +
                                            ") not registered with Ledgra ContextStack")) {}

UnknownParentClientError::UnknownParentClientError(const Args& a)
    : LedgraError("UnknownParentClientError",
                  fault_text(a.message, "Client (host: " + t(a.parenthost) + ", pid: " + t(a.parentpid) +
                                            ") parent of Client (host: " + t(a.host) + ", pid: " + t(a.pid) +
                                            ") not registered with the server (or has been terminated).")) {}

UnknownPIDError::UnknownPIDError(const Args& a)
    : LedgraError("UnknownPIDError",
                  fault_text(a.message,
                             "Could not find a registered client with pid=" + t(a.pid) + " in Ledgra ContextStack")) {}

UnknownClientError::UnknownClientError(const Args& a)
    : LedgraError("UnknownClientError",
                  fault_text(a.message, "Client (host: " + t(a.host) + ", pid: " + t(a.pid) +
                                            ") not registered with the server (or has been terminated).")) {}

// Port 8000 and client 42 end the text in "localhost:8000"; the port comes first among the
// parameters but last in the text.
NoConnectionError::NoConnectionError(const Args& a)
    : LedgraError("NoConnectionError",
                  fault_text(a.message, "Client process " + t(a.client_pid) + " is not connected to server " +
                                            kLoopbackHost + ":" + t(a.port))) {}

ServerNotStarted::ServerNotStarted(const Args& a)
    : LedgraError("ServerNotStarted",
                  fault_text(a.message, "Server could not be started. Ledgra server will not be started")) {}

// `msg` is a detail placed inside the default text, while `message` replaces the whole text.
InvalidOperationError::InvalidOperationError(const Args& a)
    : LedgraError("InvalidOperationError",
                  fault_text(a.message, "In process " + t(a.pid) + " on " + t(a.host) + ": " + t(a.msg))) {}

FaultReply fault_reply(const std::exception& error) {
    // The pointer cast gives null for other errors instead of throwing.
    if (auto* fault = dynamic_cast<const platform::XmlRpcFault*>(&error)) {
        return {fault->faultCode, fault->faultString};
    }
    return {1, "<class '" + platform::error_kind(error) + "'>:" + platform::error_text(error)};
}

FaultReply fault_reply(const std::exception_ptr& error) {
    try {
        // The pointer must not be null. Catching by reference keeps the dynamic type, which the
        // other overload's cast needs.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return fault_reply(e);
    } catch (...) {
        return {1, "<class 'unknown'>:unknown error"};
    }
}

}  // namespace ledgra
