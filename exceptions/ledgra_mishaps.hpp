// The report server's own errors. Each is an XML-RPC fault whose code
// (100 to 111) follows from its class and whose text is `faultString`; the
// subclasses also keep that text as `message`. Their text form is the quoted
// fault text.
//
// Construction by position: `TestcaseNotFound(7)`, any number of leading
// parameters, the rest take their defaults. By name:
// `UnknownClientError({.host = "h1", .pid = 42})`.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "platform/framework.hpp"
#include "platform/value.hpp"
#include "platform/xmlrpc_fault.hpp"

namespace ledgra {

// Fault code to class name, codes 100 to 111 in order.
extern const std::map<int, std::string> LedgraFaults;
// Class name to fault code: `LedgraFaultCodes.get("TestcaseNotFound")`.
extern const platform::AttrDict LedgraFaultCodes;

class LedgraError : public platform::XmlRpcFault {
public:
    struct Args {
        Value faultString = nullptr;
    };
    explicit LedgraError(Value faultString = nullptr) : LedgraError("LedgraError", std::move(faultString)) {}
    explicit LedgraError(const Args& a) : LedgraError(a.faultString) {}

    std::string kind() const override { return "LedgraError"; }
    // The quoted form of the fault text.
    std::string repr() const override { return quoted_form(faultString); }

protected:
    // The code is looked up by the most derived class's name.
    LedgraError(std::string_view class_name, Value faultString);
};

// Shared by the eleven subclasses: by-name construction, the class name and
// the `message` field, a copy of the fault text the base was given.
#define LEDGRA_SERVER_ERROR_BODY(Name)                   \
public:                                                   \
    explicit Name(const Args& a);                         \
    std::string kind() const override { return #Name; }  \
    std::string message = faultString.as_text();

class TestscriptNotFound : public LedgraError {
public:
    struct Args {
        Value message = nullptr;
    };
    explicit TestscriptNotFound(Value message = nullptr) : TestscriptNotFound(Args{message}) {}
    LEDGRA_SERVER_ERROR_BODY(TestscriptNotFound)
};

class TestcaseNotFound : public LedgraError {
public:
    struct Args {
        Value tcid = 0;
        Value message = nullptr;
    };
    explicit TestcaseNotFound(Value tcid = 0, Value message = nullptr) : TestcaseNotFound(Args{tcid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(TestcaseNotFound)
};

class SubTestNotFound : public LedgraError {
public:
    struct Args {
        Value subtcid = 0;
        Value message = nullptr;
    };
    explicit SubTestNotFound(Value subtcid = 0, Value message = nullptr) : SubTestNotFound(Args{subtcid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(SubTestNotFound)
};

class InvalidOptionError : public LedgraError {
public:
    struct Args {
        Value message = nullptr;
    };
    explicit InvalidOptionError(Value message = nullptr) : InvalidOptionError(Args{message}) {}
    LEDGRA_SERVER_ERROR_BODY(InvalidOptionError)
};

class UnknownParentPIDError : public LedgraError {
public:
    struct Args {
        Value pid = 0;
        Value ppid = 0;
        Value host = nullptr;
        Value message = nullptr;
    };
    explicit UnknownParentPIDError(Value pid = 0, Value ppid = 0, Value host = nullptr, Value message = nullptr)
        : UnknownParentPIDError(Args{pid, ppid, host, message}) {}
    LEDGRA_SERVER_ERROR_BODY(UnknownParentPIDError)
};

class UnknownParentClientError : public LedgraError {
public:
    struct Args {
        Value host = nullptr;
        Value pid = 0;
        Value parenthost = nullptr;
        Value parentpid = 0;
        Value message = nullptr;
    };
    explicit UnknownParentClientError(Value host = nullptr, Value pid = 0, Value parenthost = nullptr,
                                      Value parentpid = 0, Value message = nullptr)
        : UnknownParentClientError(Args{host, pid, parenthost, parentpid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(UnknownParentClientError)
};

class UnknownPIDError : public LedgraError {
public:
    struct Args {
        Value pid = 0;
        Value message = nullptr;
    };
    explicit UnknownPIDError(Value pid = 0, Value message = nullptr) : UnknownPIDError(Args{pid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(UnknownPIDError)
};

class UnknownClientError : public LedgraError {
public:
    struct Args {
        Value host = nullptr;
        Value pid = 0;
        Value message = nullptr;
    };
    explicit UnknownClientError(Value host = nullptr, Value pid = 0, Value message = nullptr)
        : UnknownClientError(Args{host, pid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(UnknownClientError)
};

class NoConnectionError : public LedgraError {
public:
    struct Args {
        Value port = 0;
        Value client_pid = 0;
        Value message = nullptr;
    };
    explicit NoConnectionError(Value port = 0, Value client_pid = 0, Value message = nullptr)
        : NoConnectionError(Args{port, client_pid, message}) {}
    LEDGRA_SERVER_ERROR_BODY(NoConnectionError)
};

class ServerNotStarted : public LedgraError {
public:
    struct Args {
        Value message = nullptr;
    };
    explicit ServerNotStarted(Value message = nullptr) : ServerNotStarted(Args{message}) {}
    LEDGRA_SERVER_ERROR_BODY(ServerNotStarted)
};

class InvalidOperationError : public LedgraError {
public:
    struct Args {
        Value host = nullptr;
        Value pid = 0;
        Value msg = nullptr;
        Value message = nullptr;
    };
    explicit InvalidOperationError(Value host = nullptr, Value pid = 0, Value msg = nullptr, Value message = nullptr)
        : InvalidOperationError(Args{host, pid, msg, message}) {}
    LEDGRA_SERVER_ERROR_BODY(InvalidOperationError)
};

#undef LEDGRA_SERVER_ERROR_BODY

// The fault a request answers with when it fails with `error`: an XML-RPC
// fault (the LedgraError family) with its own code and text; any other error
// with code 1 and a text naming its kind, then its text form.
struct FaultReply {
    int faultCode = 1;
    Value faultString;
};
FaultReply fault_reply(const std::exception& error);
// The same for whatever is in flight (use inside `catch (...)`), or for an
// exception that is not a std::exception.
FaultReply fault_reply(const std::exception_ptr& error);

}  // namespace ledgra
