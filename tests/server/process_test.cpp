// The server as a process: forked by start_server in this test process, or
// run as the ledgrad program; driven over XML-RPC on loopback.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/logging.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "server/ledgrad.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "platform/xmltext.hpp"
#include "tests/rpc/encoded_text.hpp"
#include "tests/rpc/raw_socket.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

using namespace std::chrono_literals;
using platform::rpc::RpcClient;
using testing_support::fault_code;
using testing_support::fresh_dir;
using testing_support::process_gone;
using testing_support::read_file;

TEST(ForkedServer, StartServeAndTerminate) {
    auto dir = fresh_dir("fork");
    Ledgrad server(dir.string(), "server.log", false, "127.0.0.1", 8000);
    EXPECT_EQ(server.port(), 8000);
    auto [pid, port, host] = server.start_server();
    EXPECT_GT(pid, 0);
    EXPECT_NE(port, 8000) << "the system chooses the port";
    EXPECT_NE(port, 0);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(server.pid(), pid);

    // A second start only warns and answers the same.
    EXPECT_EQ(server.start_server(), std::make_tuple(pid, port, host));

    RpcClient root{"h", "1"}, child{"h", "2"}, grandchild{"h", "3"};
    for (auto* c : {&root, &child, &grandchild}) c->connect("127.0.0.1", static_cast<uint16_t>(port));
    EXPECT_EQ(root.call("test_connection"), Value(true));
    List names = root.call("system.listMethods").as_list();
    EXPECT_NE(std::find(names.begin(), names.end(), Value("register_client")), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), Value("terminate_server")), names.end());

    root.register_client("anyhost", "0");
    child.register_client("h", "1");
    grandchild.register_client("h", "2");
    RpcClient stranger{"h", "9"};
    stranger.connect("127.0.0.1", static_cast<uint16_t>(port));
    EXPECT_EQ(fault_code([&] { stranger.register_client("h", "8"); }), 106);
    EXPECT_EQ(fault_code([&] { stranger.call("stop_client", {"h", "9"}); }), 108);
    EXPECT_EQ(child.call_named("set_mode", Map{{"mode", "LeNiEnT"}}), Value());
    EXPECT_EQ(fault_code([&] { child.call_named("set_mode"); }), 1);
    EXPECT_EQ(root.call("stop_client", {"h", "2"}), Value());
    EXPECT_EQ(fault_code([&] { grandchild.call("stop_client", {"h", "3"}); }), 108)
        << "stopping a client terminates its descendants";

    server.terminate_server();
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(server._isserverstarted);
    EXPECT_TRUE(platform::get_logger("zorvat.ledgra").handlers().empty());

    // The launcher's lines and the server's lines share the one log file.
    std::string log = read_file(dir / "server.log");
    for (const std::string& line : std::vector<std::string>{"Ledgrad logger initialized",
                             "Starting Ledgra XML-RPC server-------------------",
                             "Ledgra server (port " + std::to_string(port) + ") ready to receive requests------------",
                             "Ledgra Server has been started on host 127.0.0.1 with pid " + std::to_string(pid),
                             "Server has already been started with pid " + std::to_string(pid) + ".",
                             "Entering register_client",
                             "Terminate server invoked on pid " + std::to_string(pid),
                             "Ledgra server (pid " + std::to_string(pid) + ") terminated."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Exiting terminate_server"), std::string::npos) << "written after the handlers are gone";
}

TEST(ForkedServer, TerminateWithoutStartFailsFirst) {
    Ledgrad server(fresh_dir("nostart").string(), "server.log");
    EXPECT_THROW(server.terminate_server(), platform::AttributeError);
}

// Short settings so that many orphan-check intervals pass in a test.
void shorten(Ledgrad& server) {
    server.serving.orphan_check_interval = 50ms;
    server.serving.limits.hook_interval = 10ms;
}

// A launcher starts a forked server and then ends without terminating it;
// the server's parent changes to whoever adopts it. With `under_subreaper`
// a keeper process (as a job runner or an init shim can be) declares
// itself a subreaper above the launcher, so the server is adopted by that
// keeper, not by process 1; the keeper reports the server it reaped.
void expect_exit_once_orphaned(bool under_subreaper) {
    auto dir = fresh_dir("orphan");
    // The server's error output, which the forked server shares with its launcher.
    auto errors = fresh_dir("orphan-stderr");
    std::filesystem::create_directories(errors);
    errors /= "stderr.txt";
    int to_test[2], to_launcher[2];
    ASSERT_EQ(pipe(to_test), 0);
    ASSERT_EQ(pipe(to_launcher), 0);
    auto launch = [&] {
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0) _exit(4);
        try {
            Ledgrad server(dir.string(), "server.log");
            shorten(server);
            auto [pid, port, host] = server.start_server();
            std::string msg =
                std::to_string(pid) + " " + std::to_string(port) + " " + std::to_string(getpid()) + "\n";
            if (write(to_test[1], msg.data(), msg.size()) < 0) _exit(2);
            char go;
            if (read(to_launcher[0], &go, 1) < 0) _exit(3);
            _exit(0);  // the launcher dies without terminating its server
        } catch (...) {
            _exit(1);
        }
    };
    // The test's own child: the launcher, or the keeper above it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_test[0]);
        close(to_launcher[1]);
        if (!under_subreaper) launch();
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(5);
        pid_t launcher = fork();
        if (launcher < 0) _exit(6);
        if (launcher == 0) launch();
        close(to_launcher[0]);
        // The launcher's status, then every orphan adopted, each reported.
        int launcher_status = 0, status = 0;
        for (pid_t reaped; (reaped = wait(&status)) > 0;) {
            if (reaped == launcher) launcher_status = status;
            else if (std::string msg = "reaped " + std::to_string(reaped) + "\n";
                     write(to_test[1], msg.data(), msg.size()) < 0)
                _exit(7);
        }
        _exit(WIFEXITED(launcher_status) ? WEXITSTATUS(launcher_status) : 8);
    }
    close(to_test[1]);
    close(to_launcher[0]);
    std::string line;
    for (char c; read(to_test[0], &c, 1) == 1 && c != '\n';) line += c;
    std::istringstream said(line);
    pid_t server_pid = 0, launcher = 0;
    int port = 0;
    said >> server_pid >> port >> launcher;
    ASSERT_GT(server_pid, 0) << "the launcher said: " << line;
    // Whatever fails below, the server and the test's child do not outlive the test.
    struct Cleanup {
        pid_t server, child;
        ~Cleanup() {
            if (!process_gone(server)) kill(server, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    } cleanup{server_pid, child};
    // The server is no child of the test: its end is watched through a
    // descriptor, taken while the launcher still keeps it from ending.
    const int server_watch = static_cast<int>(syscall(SYS_pidfd_open, server_pid, 0));
    ASSERT_GE(server_watch, 0) << std::strerror(errno);
    struct CloseWatch {
        int fd;
        ~CloseWatch() { close(fd); }
    } close_watch{server_watch};

    // Ten orphan checks with the launcher alive: none of them ends the server.
    std::this_thread::sleep_for(500ms);
    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", static_cast<uint16_t>(port));
    EXPECT_EQ(client.call("test_connection"), Value(true)) << "still serving while the launcher lives";
    EXPECT_FALSE(process_gone(server_pid));
    EXPECT_EQ(read_file(errors), "") << "nothing on the error output while the launcher lives";

    ASSERT_EQ(write(to_launcher[1], "x", 1), 1);
    close(to_launcher[1]);
    // However long the orphan check takes on a busy machine: the test's
    // own time limit stands for a server that never ends.
    pollfd ended{server_watch, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(process_gone(server_pid)) << "the orphan check ends the server";
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string reaped;
    char buf[64];
    for (ssize_t n; (n = read(to_test[0], buf, sizeof buf)) > 0;) reaped.append(buf, static_cast<size_t>(n));
    close(to_test[0]);
    if (under_subreaper) {
        EXPECT_EQ(reaped, "reaped " + std::to_string(server_pid) + "\n") << "the keeper adopted the server";
    }
    std::string log = read_file(dir / "server.log");
    EXPECT_NE(log.find("exiting orphan Ledgra server process " + std::to_string(server_pid)), std::string::npos);
    EXPECT_NE(log.find("Exiting run_server"), std::string::npos);
    EXPECT_EQ(read_file(errors), "Ledgra server process " + std::to_string(server_pid) +
                                     " exits: the process that started it (pid " + std::to_string(launcher) +
                                     ") has ended\n")
        << "one line tells a launcher in the background why the server ended";
}

TEST(ForkedServer, ServesWhileItsLauncherLivesAndExitsOnceOrphaned) { expect_exit_once_orphaned(false); }

// A job runner or an init shim may be a subreaper: the server it adopts
// has a parent other than process 1, and still ends once its launcher has.
TEST(ForkedServer, ExitsOnceOrphanedWhenASubreaperAdoptsIt) { expect_exit_once_orphaned(true); }

// A launcher that is process 1 (a container's first process, a job runner
// in one, a service manager) lives as long as the container: its server
// serves on through many orphan checks. The test makes a new PID
// namespace, which needs privileges the test may not have.
TEST(ForkedServer, ServesWhileItsLauncherIsProcessOne) {
    auto dir = fresh_dir("orphan-init");
    int to_test[2], to_launcher[2];
    ASSERT_EQ(pipe(to_test), 0);
    ASSERT_EQ(pipe(to_launcher), 0);
    pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        close(to_test[0]);
        close(to_launcher[1]);
        auto say = [&](const std::string& text) { return write(to_test[1], text.data(), text.size()) >= 0; };
        auto skip = [&](const char* why) { _exit(say(std::string("skip ") + why + ": " + strerror(errno)) ? 0 : 2); };
        if (unshare(CLONE_NEWPID) != 0) skip("cannot make a PID namespace");
        pid_t first = fork();  // process 1 of the new namespace
        if (first < 0) skip("cannot fork into the PID namespace");
        if (first == 0) {
            try {
                Ledgrad server(dir.string(), "server.log");
                shorten(server);
                auto [pid, port, host] = server.start_server();
                if (!say("launcher " + std::to_string(getpid()) + " port " + std::to_string(port) + "\n")) _exit(2);
                char go;
                if (read(to_launcher[0], &go, 1) < 0) _exit(3);
                _exit(0);  // ends the namespace, its server with it
            } catch (...) {
                _exit(1);
            }
        }
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    close(to_test[1]);
    close(to_launcher[0]);
    char buf[256] = {};
    ssize_t n = read(to_test[0], buf, sizeof buf - 1);
    close(to_test[0]);
    const std::string said(buf, n > 0 ? static_cast<size_t>(n) : 0);
    auto end_launcher = [&] {
        close(to_launcher[1]);
        int status = 0;
        waitpid(outer, &status, 0);
        return status;
    };
    if (said.rfind("skip ", 0) == 0) {
        end_launcher();
        GTEST_SKIP() << said.substr(5);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("launcher (\\d+) port (\\d+)"))) << said;
    EXPECT_EQ(m[1], "1");

    // Ten orphan checks with process 1 as the parent: none of them ends the server.
    std::this_thread::sleep_for(500ms);
    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", static_cast<uint16_t>(std::stoi(m[2])));
    EXPECT_EQ(client.call("test_connection"), Value(true)) << "still serving while its launcher lives";
    EXPECT_EQ(read_file(dir / "server.log").find("exiting orphan"), std::string::npos);
    ASSERT_EQ(write(to_launcher[1], "x", 1), 1);
    int status = end_launcher();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The limits set on the server object are the ones its process serves with.
TEST(ForkedServer, ServesWithTheLimitsSetOnTheObject) {
    Ledgrad server(fresh_dir("limits").string(), "server.log");
    shorten(server);
    server.serving.limits.body_limit = 1024;
    server.serving.limits.header_limit = 1024;
    server.serving.limits.read_timeout = 100ms;
    server.serving.limits.idle_timeout = 100ms;
    auto [pid, port, host] = server.start_server();
    const uint16_t p = static_cast<uint16_t>(port);
    const std::string call = platform::rpc::encode_call("test_connection", {});
    struct Case {
        const char* name;
        std::string sent;
        const char* answer;  // how the answer starts; "" for none
    };
    const Case cases[] = {
        {"body over the limit", testing_support::http_post(std::string(2048, ' ') + call), "HTTP/1.1 413"},
        {"header over the limit", testing_support::http_post(call, "X-Big: " + std::string(2048, 'h') + "\r\n"),
         "HTTP/1.1 400"},
        {"request that stalls half way", testing_support::http_post(call).substr(0, 60), ""},
        {"connection idle after an answer", testing_support::http_post(call), "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RawSocket raw(p);
        ASSERT_TRUE(raw.send(c.sent));
        auto got = raw.read_until_closed(5s);
        EXPECT_EQ(got.text.substr(0, std::string(c.answer).size()), c.answer) << got.text;
        EXPECT_TRUE(got.closed) << "the server closes the connection";
    }
    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", p);
    EXPECT_EQ(client.call("test_connection"), Value(true)) << "many orphan checks later, still serving";
    server.terminate_server();
}

// What `script`, run by Python with the port as its argument, prints; its
// exit status is checked.
std::string python_output(const std::string& name, const std::string& script, int port) {
    auto script_path = fresh_dir(name);
    std::filesystem::create_directories(script_path);
    script_path /= "peer.py";
    {
        std::ofstream(script_path) << script;
    }
    std::string command = std::string(LEDGRA_PYTHON) + " " + script_path.string() + " " + std::to_string(port);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, out)) text += buf;
    EXPECT_EQ(pclose(out), 0) << text;
    return text;
}

TEST(ForkedServer, PythonStandardClientAgrees) {
    // An independent peer: Python's standard XML-RPC client.
    Ledgrad server(fresh_dir("python").string(), "server.log");
    auto [pid, port, host] = server.start_server();
    std::string script =
        "import sys, xmlrpc.client as x\n"
        "s = x.ServerProxy('http://127.0.0.1:%s/RPC2' % sys.argv[1], allow_none=True)\n"
        "print(s.test_connection(), s.register_client('h', '1', 'h', '0'), s.set_mode({'mode': 'Lenient'}))\n"
        "m = s.system.listMethods()\n"
        "print(m == sorted(m), [n for n in ('register_client', 'set_mode', 'stop_client', 'system.listMethods',\n"
        "      'system.methodHelp', 'system.methodSignature', 'test_connection', '_stop_ctx', 'port',\n"
        "      'terminate_server') if n in m])\n"
        "for call in (lambda: s.stop_client('h', '9'), lambda: s._stop_ctx(), lambda: s.test_connection(1)):\n"
        "    try:\n"
        "        call()\n"
        "    except x.Fault as f:\n"
        "        print(f.faultCode, f.faultString)\n";
    EXPECT_EQ(python_output("python-script", script, port),
              "True None None\n"
              "True ['register_client', 'set_mode', 'stop_client', 'system.listMethods', 'system.methodHelp', "
              "'system.methodSignature', 'test_connection']\n"
              "108 Client (host: h, pid: 9) not registered with the server (or has been terminated).\n"
              "1 <class 'Exception'>:method \"_stop_ctx\" is not supported\n"
              "1 <class 'TypeError'>:test_connection() takes 0 positional arguments but 1 was given\n");
    server.terminate_server();
}

// Python's standard client sends a request in the encoding it is given,
// declared: in ISO-8859-1 and in UTF-16 each name reaches the server as it
// was, and the answers, in UTF-8, bring it back whole.
TEST(ForkedServer, PythonClientsInOtherEncodingsAreReadAsTheyDeclare) {
    Ledgrad server(fresh_dir("python-encodings").string(), "server.log");
    auto [pid, port, host] = server.start_server();
    std::string script =
        "import sys, xmlrpc.client as x\n"
        "url = 'http://127.0.0.1:%s/RPC2' % sys.argv[1]\n"
        "latin, wide = (x.ServerProxy(url, encoding=e, allow_none=True) for e in ('iso-8859-1', 'utf-16'))\n"
        "print(latin.register_client('h\\xe9', '1', '', ''), wide.register_client('\\u20ac', '2', 'h\\xe9', '1'))\n"
        "try:\n"
        "    latin.stop_client('\\xfc', '9')\n"
        "except x.Fault as f:\n"
        "    print(f.faultCode, f.faultString.encode('utf-8'))\n"
        "print(wide.stop_client('\\u20ac', '2'))\n";
    EXPECT_EQ(python_output("python-encodings-script", script, port),
              "None None\n"
              "108 b'Client (host: \\xc3\\xbc, pid: 9) not registered with the server (or has been terminated).'\n"
              "None\n");
    server.terminate_server();
}

// ---- the program ----

std::string program_path() { return std::string(LEDGRA_BIN_DIR) + "/ledgrad"; }

// How the program is started beyond its arguments.
struct Launch {
    rlim_t descriptors = 0;                  // its limit on open descriptors; 0 keeps the test's
    bool ignore_hangup = false;              // as nohup starts it
    rlim_t stack = 0;                        // its stack's size in bytes; 0 keeps the test's
    std::filesystem::path output_file = {};  // standard output and error into this file instead of `out`
    bool no_core_dump = false;               // a signal that kills it leaves no core file
};

struct Program {
    pid_t pid = -1;
    int out = -1;  // standard output and error together, unless they go to a file

    explicit Program(std::vector<std::string> args, const Launch& launch = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            if (launch.stack != 0) {
                const rlimit stack{launch.stack, launch.stack};
                if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
            }
            int to = fds[1];
            if (!launch.output_file.empty()) to = open(launch.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (to < 0) _exit(126);
            dup2(to, 1);
            dup2(to, 2);
            if (to != fds[1]) close(to);
            close(fds[0]);
            close(fds[1]);
            rlimit files{launch.descriptors, launch.descriptors};
            if (launch.descriptors != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
            if (launch.ignore_hangup) signal(SIGHUP, SIG_IGN);
            const rlimit no_core{0, 0};
            if (launch.no_core_dump && setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
            std::string path = program_path();
            std::vector<char*> argv{path.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Program() {
        if (out >= 0) close(out);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string read_line() {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    std::string read_all() {
        std::string all;
        char buf[512];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        return all;
    }
    // Everything it printed, into `all`, until it ends; false as soon as
    // it says it serves, or when it has not ended by `limit`, so that a
    // test waits for no end that never comes.
    bool read_all_unless_serving(std::chrono::milliseconds limit, std::string& all) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[512];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd ready{out, POLLIN, 0};
            const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
            if (polled == 0) return false;
            if (polled < 0) {
                if (errno == EINTR) continue;
                return true;
            }
            const ssize_t n = read(out, buf, sizeof buf);
            if (n == 0) return true;
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                if (all.find("Ledgrad listening on ") != std::string::npos) return false;
            } else if (errno != EINTR) {
                return true;
            }
        }
    }
    int wait_status() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

TEST(Program, RefusesMissingOptionsWithTheirMessages) {
    auto dir = fresh_dir("cli");
    std::string logs = dir.string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Port is not provided. Use -p or --port <value>"},
        {{"-p", "0"}, "Port is not provided. Use -p or --port <value>"},
        {{"--port", ""}, "Port is not provided. Use -p or --port <value>"},
        {{"-p", "8080"}, "Logs directory path not provided. Use -d or --logsdir <value>"},
        {{"-p", "8080", "-d", logs}, "Logfilename not provided. Use -f or --logfilename <value>"},
        {{"-p", "8080", "-d", logs, "--filename", "x.log"},
         "Logfilename not provided. Use -f or --logfilename <value>"},
        {{"-p", "abc", "-d", logs, "-f", "x.log"}, "ValueError: invalid literal for int() with base 10: 'abc'"},
        {{"-p", "+-5", "-d", logs, "-f", "x.log"}, "ValueError: invalid literal for int() with base 10: '+-5'"},
        // Digits past an int's range followed by more text are still no number.
        {{"-p", "99999999999x", "-d", logs, "-f", "x.log"},
         "ValueError: invalid literal for int() with base 10: '99999999999x'"},
        {{"-p", "2147483648", "-d", logs, "-f", "x.log"},
         "ValueError: port '2147483648' is outside the range -2147483648 to 2147483647"},
        {{"-p", "99999999999", "-d", logs, "-f", "x.log"},
         "ValueError: port '99999999999' is outside the range -2147483648 to 2147483647"},
        {{"-p", "-2147483649", "-d", logs, "-f", "x.log"},
         "ValueError: port '-2147483649' is outside the range -2147483648 to 2147483647"},
    };
    for (const auto& [args, message] : cases) {
        Program p(args);
        std::string out;
        if (!p.read_all_unless_serving(std::chrono::seconds(20), out)) {
            ADD_FAILURE() << "started with " << testing::PrintToString(args) << " instead of refusing it: " << out;
            continue;  // ended by Program's destructor
        }
        int status = p.wait_status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(dir)) << "nothing is created by a refused command line: " << out;
    }
    Program help({"--help"});
    std::string usage = help.read_all();
    EXPECT_EQ(help.wait_status(), 0);
    // Each option's help is its text alone, at the end of its line: the details are the README's.
    for (const char* text : {"--verbose +Increase output verbosity\n", "--port TEXT +Port to be used by the server\n",
                             "--logsdir TEXT +Path to the logfile directory\n",
                             "--logfilename TEXT +Filename of the Ledgra log\n"})
        EXPECT_TRUE(std::regex_search(usage, std::regex(text))) << text << " in\n" << usage;
    EXPECT_NE(usage.find("until the process that started it ends"), std::string::npos) << usage;
}

TEST(Program, ServesUntilTerminatedIgnoringUnknownArguments) {
    auto dir = fresh_dir("prog") / "logs";
    Program p({"-p", "8080", "--extra", "1", "stray", "-d", dir.string(), "-f", "server.log"});
    std::string line = p.read_line();
    auto colon = line.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << line;
    int port = std::stoi(line.substr(colon + 10));
    EXPECT_NE(line.find((dir / "server.log").string()), std::string::npos) << line;

    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", static_cast<uint16_t>(port));
    EXPECT_EQ(client.call("test_connection"), Value(true));
    client.register_client("h", "0");
    EXPECT_EQ(fault_code([&] { client.call("stop_client", {"h", "5"}); }), 108);

    kill(p.pid, SIGTERM);
    int status = p.wait_status();
    EXPECT_TRUE(WIFEXITED(status)) << "SIGTERM ends the program cleanly";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = read_file(dir / "server.log");
    EXPECT_NE(log.find("Ledgra server (port " + std::to_string(port) + ") ready"), std::string::npos);
    EXPECT_NE(log.find("Exiting run_server"), std::string::npos);
}

// The program serves with the limits it documents: a large request and one
// that arrives slowly are served, a body over 16 MiB is refused.
TEST(Program, ServesWithItsDocumentedLimits) {
    auto dir = fresh_dir("prog-limits");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    std::string line = p.read_line();
    auto colon = line.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << line;
    const auto port = static_cast<uint16_t>(std::stoi(line.substr(colon + 10)));

    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", port);
    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(client.exchange("POST", "/RPC2", platform::rpc::encode_call("test_connection", List{megabyte})).status,
              200);

    testing_support::RawSocket raw(port);
    std::string slow = testing_support::http_post(platform::rpc::encode_call("test_connection", {}));
    ASSERT_TRUE(raw.send(slow.substr(0, 40)));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(raw.send(slow.substr(40)));
    auto got = raw.read_answer_head(5s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << got.text;

    EXPECT_EQ(client.exchange("POST", "/RPC2", std::string(16 * 1024 * 1024 + 1, ' ')).status, 413);
}

// ---- standard output that takes no more ----

// The answer's status line to one request sent on a connection of its own,
// or "" when none came within `limit` (a server that hangs).
std::string status_of(uint16_t port, const std::string& method, const List& params, std::chrono::seconds limit = 10s) {
    testing_support::RawSocket raw(port);
    if (!raw.send(testing_support::http_post(platform::rpc::encode_call(method, params)))) return "";
    std::string head = raw.read_answer_head(limit).text;
    return head.substr(0, head.find("\r\n"));
}

// A port read from the program's first line.
uint16_t listening_port(Program& p) {
    std::string line = p.read_line();
    auto colon = line.find("127.0.0.1:");
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(line.substr(colon + 10)));
}

// The ends of the port's range are taken like any other port given: the
// system chooses the one served.
TEST(Program, ServesWithAPortAtEitherEndOfItsRange) {
    for (const char* given : {"2147483647", "-2147483648"}) {
        auto dir = fresh_dir("prog-port-range");
        Program p({"-p", given, "-d", dir.string(), "-f", "server.log"});
        const uint16_t port = listening_port(p);
        ASSERT_NE(port, 0) << given;
        EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK") << given;
        EXPECT_NE(read_file(dir / "server.log").find("Ledgra server (port " + std::to_string(port) + ") ready"),
                  std::string::npos)
            << given;
    }
}

// The launcher reads the client tree, then closes its end of the pipe: the
// next dump is dropped (and said so in the server log), and the server,
// which SIGPIPE would have ended, serves on.
TEST(Program, SurvivesItsLauncherClosingStandardOutput) {
    auto dir = fresh_dir("prog-closed");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    ASSERT_EQ(status_of(port, "register_client", {"h", "1", "", ""}), "HTTP/1.1 200 OK");
    ASSERT_EQ(status_of(port, "print_client_tree", {Value(Map{})}), "HTTP/1.1 200 OK");
    EXPECT_EQ(p.read_line(), "Client (h, 1, stack [])");
    EXPECT_EQ(p.read_line(), "");

    close(p.out);
    p.out = -1;
    EXPECT_EQ(status_of(port, "print_client_tree", {Value(Map{})}), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "the server ended";
    EXPECT_NE(read_file(dir / "server.log").find("WARNING - Standard output is closed or not read: 25 byte(s)"),
              std::string::npos)
        << read_file(dir / "server.log");
}

// A launcher that closed the pipe before the server's first line: writing
// that line fails, and the server serves on (SIGPIPE would end it).
TEST(Program, SurvivesStandardOutputClosedBeforeItsFirstLine) {
    auto dir = fresh_dir("prog-closed-early");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log", "-v"});
    close(p.out);
    p.out = -1;
    std::smatch port;
    const std::regex ready("Ledgra server \\(port (\\d+)\\) ready");
    std::string log;
    for (int i = 0; i < 200 && !std::regex_search(log, port, ready); ++i) {
        std::this_thread::sleep_for(50ms);
        log = read_file(dir / "server.log");
    }
    ASSERT_FALSE(port.empty()) << log;
    EXPECT_EQ(status_of(static_cast<uint16_t>(std::stoi(port[1])), "test_connection", {}), "HTTP/1.1 200 OK");
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "the server ended";
}

// The port of a program whose output goes to `file`, read from its first
// line once it shows; 0 when none shows.
uint16_t listening_port_in(const std::filesystem::path& file) {
    const std::regex banner("^Ledgrad listening on 127\\.0\\.0\\.1:(\\d+) [^\n]*\n");
    std::smatch port;
    for (int i = 0; i < 500; ++i) {
        const std::string text = read_file(file);
        if (std::regex_search(text, port, banner)) return static_cast<uint16_t>(std::stoi(port[1]));
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

// What the program has written to `out` and no one has read yet; every
// printout of an answered request is there.
std::string unread_output(int out) {
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// How many times `text` holds `part`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// brisko_mimic starts its server with start_server and leaves SIGPIPE as it
// is; the forked server shares its standard output. When the launcher's
// reader has gone, a printout fails and the server serves on.
TEST(ForkedServer, SurvivesItsLauncherClosingStandardOutput) {
    auto dir = fresh_dir("fork-closed");
    int output[2], to_test[2], to_launcher[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(to_test), 0);
    ASSERT_EQ(pipe(to_launcher), 0);
    pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (dup2(output[1], 1) < 0) _exit(4);
        for (int fd : {output[0], output[1], to_test[0], to_launcher[1]}) close(fd);
        try {
            Ledgrad server(dir.string(), "server.log");
            auto [pid, port, host] = server.start_server();
            const std::string msg = std::to_string(pid) + " " + std::to_string(port) + "\n";
            if (write(to_test[1], msg.data(), msg.size()) < 0) _exit(2);
            char go;
            if (read(to_launcher[0], &go, 1) != 1) _exit(3);
            server.terminate_server();
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    for (int fd : {output[1], to_test[1], to_launcher[0]}) close(fd);
    char buf[64] = {};
    ASSERT_GT(read(to_test[0], buf, sizeof buf - 1), 0);
    close(to_test[0]);
    const pid_t server_pid = std::stoi(buf);
    const auto port = static_cast<uint16_t>(std::stoi(std::string(buf).substr(std::string(buf).find(' ') + 1)));

    EXPECT_EQ(status_of(port, "register_client", {"h", "1", "", ""}), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of(port, "print_client_tree", {Value(Map{})}), "HTTP/1.1 200 OK");
    EXPECT_EQ(unread_output(output[0]), "Client (h, 1, stack [])\n\n");
    close(output[0]);
    EXPECT_EQ(status_of(port, "print_client_tree", {Value(Map{})}), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    EXPECT_FALSE(process_gone(server_pid)) << "the server ended";

    ASSERT_EQ(write(to_launcher[1], "x", 1), 1);
    close(to_launcher[1]);
    int status = 0;
    waitpid(launcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(process_gone(server_pid));
}

// A file in the logs folder named like the server's temporary files, but
// with a field that is no process id (too long for one, or one of a process
// that ended followed by a letter), is a user's: the server starts beside
// it, serves, and leaves it.
TEST(Program, StartsBesideFilesThatOnlyLookLikeItsTemporaries) {
    auto dir = fresh_dir("prog-stray");
    std::filesystem::create_directories(dir);
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string writer = "4242";
    const std::string temporary = platform::AtomicFile::temp_path("ResultsDetails.xml", 4242, "0123456789abcdef");
    const size_t digits_at = temporary.find(writer);
    ASSERT_NE(digits_at, std::string::npos) << "a temporary's name names its writer: " << temporary;
    std::vector<std::string> strays;
    for (const std::string& digits : {std::string(21, '9'), std::string(10, '9'), std::to_string(ended) + "z"})
        strays.push_back(std::string(temporary).replace(digits_at, writer.size(), digits));
    for (const std::string& name : strays) std::ofstream(dir / name) << "a user's file\n";

    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0) << read_file(dir / "server.log");
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    for (const std::string& name : strays) EXPECT_EQ(read_file(dir / name), "a user's file\n") << name;
}

// Every printout opens the output for itself: a server allowed few open
// files prints its tree hundreds of times, each time whole, and still
// accepts connections.
TEST(Program, PrintsItsTreeHundredsOfTimesWithinATightLimitOfOpenFiles) {
    constexpr int PRINTOUTS = 300;
    auto dir = fresh_dir("prog-fds");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, {.descriptors = 64});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", port);
    client.register_client("", "");
    for (int i = 0; i < PRINTOUTS; ++i) client.call("print_client_tree", {Value(Map{})});
    std::string expected;
    for (int i = 0; i < PRINTOUTS; ++i) expected += "Client (h, 1, stack [])\n\n";
    EXPECT_TRUE(unread_output(p.out) == expected) << "printouts lost";
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK") << "a new connection";
}

// A stall of standard output (a launcher that stops reading) is logged once
// however many printouts it drops; once the output takes text again, the
// next stall is logged again.
TEST(Program, LogsOneWarningPerStallOfStandardOutput) {
    auto dir = fresh_dir("prog-stall");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    // One client whose line fills most of the pipe: the first printout goes
    // whole into an empty pipe, the second only in part.
    const int pipe_size = fcntl(p.out, F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, 0);
    const std::string host(static_cast<size_t>(pipe_size) * 3 / 5, 'h');
    RpcClient client{host, "1"};
    client.connect("127.0.0.1", port);
    client.register_client("", "");
    const std::string warning = "WARNING - Standard output is closed or not read";
    for (int stall = 1; stall <= 2; ++stall) {
        SCOPED_TRACE("stall " + std::to_string(stall));
        for (int i = 0; i < 5; ++i) client.call("print_client_tree", {Value(Map{})});
        EXPECT_EQ(occurrences(read_file(dir / "server.log"), warning), static_cast<size_t>(stall));
        const std::string printed = unread_output(p.out);
        EXPECT_EQ(printed.rfind("Client (" + host + ", 1, stack [])\n\n", 0), 0u) << "the first printout, whole";
        EXPECT_LT(printed.size(), 2 * (host.size() + 25)) << "the rest dropped";
    }
}

// A reader that reads, however slowly, gets all the output whole: the
// server waits while the pipe, far smaller than the text, takes it. Cases:
// print_client_tree of thousands of clients; the dump of a verbose server
// after each registration, the later ones larger than the pipe.
TEST(Program, PrintsWholeToAReaderThatReadsSlowly) {
    struct Case {
        const char* name;
        bool verbose;
        int clients;
        size_t host_size;
    };
    const Case cases[] = {
        {"print_client_tree", false, 3000, 100},
        {"the verbose dumps", true, 50, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = fresh_dir("prog-slow-reader");
        std::vector<std::string> args{"-p", "1", "-d", dir.string(), "-f", "server.log"};
        if (c.verbose) args.push_back("-v");
        Program p(args);
        std::string banner = p.read_line();
        while (banner.rfind("Ledgrad listening", 0) != 0 && !banner.empty()) banner = p.read_line();
        const auto colon = banner.find("127.0.0.1:");
        ASSERT_NE(colon, std::string::npos) << banner;
        const auto port = static_cast<uint16_t>(std::stoi(banner.substr(colon + 10)));
        // Reads a page at a time with a pause after each, until the server ends.
        std::string printed;
        std::thread reader([&p, &printed] {
            char page[4096];
            for (ssize_t n; (n = read(p.out, page, sizeof page)) > 0;) {
                printed.append(page, static_cast<size_t>(n));
                std::this_thread::sleep_for(1ms);
            }
        });
        const std::string host(c.host_size, 'h');
        std::string tree, expected;
        try {
            RpcClient client{host, "0"};
            client.connect("127.0.0.1", port);
            for (int i = 0; i < c.clients; ++i) {
                client.call("register_client", {host, std::to_string(i), i == 0 ? "" : host, i == 0 ? "" : "0"});
                tree += (i == 0 ? "" : "\t") + ("Client (" + host + ", " + std::to_string(i) + ", stack [])\n");
                if (c.verbose) expected += tree + "\n";
            }
            if (!c.verbose) {
                client.call("print_client_tree", {Value(Map{})});
                expected = tree + "\n";
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        kill(p.pid, SIGTERM);
        reader.join();
        EXPECT_EQ(p.wait_status(), 0);
        EXPECT_EQ(printed.size(), expected.size());
        EXPECT_TRUE(printed == expected) << "differs from byte " << std::ranges::mismatch(printed, expected).in1 - printed.begin();
        EXPECT_EQ(read_file(dir / "server.log").find("Standard output is closed or not read"), std::string::npos);
    }
}

// A chain of thousands of clients, each registered under the one before:
// its tree is built in one pass over the clients (building each child's text
// apart and copying it into its parent's took minutes at this depth), and
// printed whole, each client a level deeper than its parent. Standard output
// is a file here: a pipe would take only its first 64 KiB at once.
TEST(Program, PrintsAChainOfThousandsOfClientsInSeconds) {
    constexpr int CLIENTS = 4000;
    auto dir = fresh_dir("prog-chain");
    std::filesystem::create_directories(dir);
    const auto output = dir / "stdout.txt";
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, {.output_file = output});
    const uint16_t port = listening_port_in(output);
    ASSERT_NE(port, 0) << read_file(output);
    RpcClient client{"h", "0"};
    client.connect("127.0.0.1", port);
    std::string tree;
    for (int i = 0; i < CLIENTS; ++i) {
        client.call("register_client", {"h", std::to_string(i), "h", i == 0 ? "" : std::to_string(i - 1)});
        tree += std::string(static_cast<size_t>(i), '\t') + "Client (h, " + std::to_string(i) + ", stack [])\n";
    }
    EXPECT_EQ(status_of(port, "print_client_tree", {Value(Map{})}, 60s), "HTTP/1.1 200 OK");
    const std::string printed = read_file(output);
    const size_t first_line_end = printed.find('\n') + 1;
    EXPECT_TRUE(printed.compare(first_line_end, std::string::npos, tree + "\n") == 0)
        << "the printout after the first line is not the chain, each client a line a tab deeper, then an empty "
           "line; it starts: "
        << printed.substr(first_line_end, 200);
    kill(p.pid, SIGTERM);
}

// A chain of clients, each registered under the one before, far deeper than
// a walk recursing once per client could go on the program's stack (bound
// here to 256 KiB): each request over the chain is answered, and the server
// serves on.
TEST(Program, ServesADeepChainOfClientsWithoutRunningOutOfStack) {
    constexpr int DEPTH = 10'000;
    auto dir = fresh_dir("prog-deep-chain");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, {.stack = 256 << 10});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    std::thread reader([&p] { p.read_all(); });
    std::string failure;  // a request that could not be answered, the server gone
    try {
        RpcClient client{"h", "0"};
        client.connect("127.0.0.1", port);
        for (int i = 0; i < DEPTH; ++i)
            client.call("register_client", {"h", std::to_string(i), "h", i == 0 ? "" : std::to_string(i - 1)});
        const std::pair<const char*, List> requests[] = {
            {"register_client", {"h", std::to_string(DEPTH - 1), "h", "0"}},
            {"get_stack_size", {Value(Map{})}},
            {"stop_open_contexts", {Value(Map{})}},
            {"stop_client", {"h", "0"}},
        };
        for (const auto& [method, params] : requests) client.call(method, params);
        try {
            client.call("stop_client", {"h", std::to_string(DEPTH - 1)});
            ADD_FAILURE() << "the deepest client was still live";
        } catch (const platform::XmlRpcFault& fault) {
            EXPECT_EQ(fault.faultCode, 108) << "the deepest client was terminated with the chain";
        }
        EXPECT_EQ(client.call("test_connection"), Value(true));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    kill(p.pid, SIGTERM);
    reader.join();
    EXPECT_EQ(failure, "");
}

// The launcher keeps the pipe open but reads no more: with the pipe full,
// the dumps of a verbose server (one per registration) and of
// print_client_tree are dropped, and requests are still answered, after
// one wait of about a second for the reader, not one per dump.
TEST(Program, ServesOnWhenItsLauncherStopsReading) {
    auto dir = fresh_dir("prog-unread");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log", "-v"});
    std::string banner = p.read_line();
    while (banner.rfind("Ledgrad listening", 0) != 0 && !banner.empty()) banner = p.read_line();
    auto colon = banner.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << banner;
    const auto port = static_cast<uint16_t>(std::stoi(banner.substr(colon + 10)));

    // Each line of the tree is over 2 KB: far more than a pipe holds.
    const std::string host(2000, 'h');
    std::string parent;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(status_of(port, "register_client", {host, std::to_string(i), parent.empty() ? "" : host, parent}),
                  "HTTP/1.1 200 OK")
            << "client " << i;
        parent = std::to_string(i);
    }
    for (int i = 0; i < 5; ++i) ASSERT_EQ(status_of(port, "print_client_tree", {Value(Map{})}), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    EXPECT_NE(read_file(dir / "server.log").find("WARNING - Standard output is closed or not read"), std::string::npos);

    kill(p.pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(p.pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends it";
}

// ---- careless and hostile clients ----

// A run begun before a bad request: a testsuite with a testscript and a
// testcase. finish() adds another testcase, ends the testscript and returns
// the detailed report.
class OpenRun {
public:
    OpenRun(const std::filesystem::path& dir, uint16_t port) : dir_(dir), log_((dir / "script.log").string()) {
        std::ofstream(log_) << "run starts\n";
        runner_.connect("127.0.0.1", port);
        runner_.register_client("", "");
        runner_.call_named("start_testsuite",
                           Map{{"name", "kept"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
        runner_.call_named("start_taskrun");
        runner_.call_named("start_testscript", Map{{"logfilepath", log_}, {"taskid", "task-1"}});
        testcase("tc-before");
    }
    std::string finish() {
        testcase("tc-after");
        runner_.call_named("stop_testscript");
        runner_.call_named("generate_xml_reports");
        return read_file(dir_ / "ResultsDetails.xml");
    }

private:
    void testcase(const std::string& tcid) {
        runner_.call_named("start_testcase", Map{{"tcid", tcid}, {"logfilepath", log_}});
        runner_.call_named("stop_testcase", Map{{"result", Map{{"value", "passed"}}}});
    }
    std::filesystem::path dir_;
    std::string log_;
    RpcClient runner_{"runner", "1"};
};

void expect_both_testcases(const std::string& details) {
    EXPECT_NE(details.find("tc-before"), std::string::npos) << details.substr(0, 2000);
    EXPECT_NE(details.find("tc-after"), std::string::npos) << details.substr(0, 2000);
}

// A chunked POST of test_connection whose last chunk is followed by `trailer`.
std::string chunked_call(const std::string& trailer, const std::string& coding = "chunked") {
    const std::string body = platform::rpc::encode_call("test_connection", {});
    char size[32];
    snprintf(size, sizeof size, "%zx", body.size());
    return "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
           size + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
}

// Requests the server refuses: each gets its answer and its connection is
// closed, the server answers on, and the run begun before is reported whole.
TEST(Program, RefusesBadRequestsAndKeepsItsRun) {
    auto dir = fresh_dir("prog-refused");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    std::thread reader([&p] { p.read_all(); });
    OpenRun run(dir, port);

    std::string thousand_byte_fields;
    for (int i = 0; thousand_byte_fields.size() < 4 * 1024 * 1024; ++i)
        thousand_byte_fields += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* answer;
    };
    const Case cases[] = {
        {"trailer field of 65,534 bytes", chunked_call("X-T: " + std::string(65534, 't') + "\r\n"), "HTTP/1.1 400"},
        {"trailer name of 70,000 bytes", chunked_call(std::string(70000, 'n') + ": v\r\n"), "HTTP/1.1 400"},
        {"4 MiB of trailer in fields of 1000 bytes", chunked_call(thousand_byte_fields), "HTTP/1.1 400"},
        {"gzip before chunked", chunked_call("", "gzip, chunked"), "HTTP/1.1 501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RawSocket raw(port);
        raw.send(c.request);  // the server may answer and close before it has read all
        auto got = raw.read_until_closed(10s);
        EXPECT_EQ(got.text.rfind(c.answer, 0), 0u) << got.text.substr(0, 200);
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "the server ended";
    expect_both_testcases(run.finish());
    kill(p.pid, SIGTERM);
    reader.join();
}

// A client registered by its name sent in ISO-8859-1, declared as Python's
// standard client declares it, is the client that name in UTF-16 and in
// UTF-8 finds; a request in an encoding the server cannot read, or whose
// bytes are not in its encoding, is refused with fault 1 naming it, and
// registers nothing. Answers are in UTF-8 whatever the request was in.
TEST(Program, ReadsRequestsInTheEncodingTheyDeclare) {
    using testing_support::encoded;
    using testing_support::Form;
    auto dir = fresh_dir("prog-encodings");
    testing_support::ServerProgram server(dir);
    RpcClient client{"h\xC3\xA9", "1"};
    client.connect("127.0.0.1", server.port);
    const std::string latin1 = "<?xml version='1.0' encoding='iso-8859-1'?>\n";
    // The answer's text to a call in `form` with `declaration` in place of the encoder's.
    auto send = [&](const std::string& declaration, Form form, bool mark, const char* method, const List& params) {
        std::string call = platform::rpc::encode_call(method, params);
        call = declaration + call.substr(call.find('\n') + 1);
        return client.exchange("POST", "/RPC2", encoded(call, form, mark)).body;
    };
    auto fault_of = [](const std::string& answer) {
        auto r = platform::rpc::parse_response(answer);
        return r.is_fault ? std::to_string(r.fault_code) + " " + platform::text_form(r.fault_string) : "";
    };

    EXPECT_EQ(fault_of(send(latin1, Form::Latin1, false, "register_client", {"h\xC3\xA9", "1", "", ""})), "");
    // Its child is registered only when its name was read right.
    EXPECT_EQ(fault_of(send("", Form::Utf16Le, true, "register_client", {"\xC3\xBC", "2", "h\xC3\xA9", "1"})), "");
    const std::string answer = send(latin1, Form::Latin1, false, "register_client", {"x", "3", "\xC3\xBC", "9"});
    EXPECT_NE(answer.find("(host: \xC3\xBC, pid: 9)"), std::string::npos) << answer;
    EXPECT_EQ(fault_of(send("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", Form::Latin1, false,
                            "register_client", {"w", "4", "h\xC3\xA9", "1"})),
              "1 <class 'MessageError'>:unsupported encoding 'windows-1252'");
    // A lone surrogate cannot pass the encoder, which writes U+FFFD for it: it is put in after.
    std::string lone_surrogate = platform::rpc::encode_call("register_client", {"AB_CD", "5", "h\xC3\xA9", "1"});
    lone_surrogate.replace(lone_surrogate.find("AB_CD") + 2, 1, "\xED\xA0\x80");
    EXPECT_EQ(fault_of(client.exchange("POST", "/RPC2", encoded(lone_surrogate, Form::Utf16Le, true)).body),
              "1 <class 'MessageError'>:code unit 0xD800 at offset 214 is not in the encoding 'UTF-16LE' its byte "
              "order mark gives");

    // Nor is one read as UTF-8 whose bytes are not UTF-8 (a request in ISO-8859-1 whose declaration is
    // not at its start among them), nor one whose character reference names no character.
    auto with_text = [](const std::string& host, const char* pid, const std::string& text) {
        std::string call = platform::rpc::encode_call("register_client", {host, pid, "h\xC3\xA9", "1"});
        return call.replace(call.find(host), host.size(), text);
    };
    EXPECT_EQ(fault_of(send(" " + latin1, Form::Latin1, false, "register_client",
                            {"Caf\xC3\xA9 Z\xC3\xBCrich", "6", "", ""})),
              "1 <class 'MessageError'>:byte 0xE9 at offset 130 is not in the default encoding 'UTF-8'");
    EXPECT_EQ(fault_of(client.exchange("POST", "/RPC2", with_text("HFF", "7", "h\xFF\xFE")).body),
              "1 <class 'MessageError'>:byte 0xFF at offset 105 is not in the default encoding 'UTF-8'");
    EXPECT_EQ(fault_of(client.exchange("POST", "/RPC2", with_text("REF", "8", "&#xD800;")).body),
              "1 <class 'MessageError'>:not well-formed XML: reference to invalid character number at offset 104");

    EXPECT_EQ(fault_code([&] { client.call("stop_client", {"w", "4"}); }), 108) << "the refused one registered none";
    for (const char* read_as : {"ABCD", "AB\xEF\xBF\xBD" "CD"})
        EXPECT_EQ(fault_code([&] { client.call("stop_client", {read_as, "5"}); }), 108) << read_as;
    EXPECT_EQ(client.call("stop_client", {"\xC3\xBC", "2"}), Value());
    const std::string log = read_file(dir / "server.log");
    EXPECT_NE(log.find("'h\xC3\xA9', '1', '', ''"), std::string::npos);
    // The call log shows every registration the server took; none of the refused ones is there.
    for (const char* pid : {"'4'", "'5'", "'6'", "'7'", "'8'"}) EXPECT_EQ(log.find(pid), std::string::npos) << pid;
}

// Resident memory of a process, in KiB.
long resident_kib(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Forty clients each send 15 MiB of a 16 MiB body and stop: the server
// holds no more than its bound of 64 MiB for them, refusing the bodies that
// would pass it with 503, and answers another client meanwhile.
TEST(Program, BoundsTheBytesHeldForUnfinishedBodies) {
    auto dir = fresh_dir("prog-held");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    std::thread reader([&p] { p.read_all(); });
    OpenRun run(dir, port);

    const long before = resident_kib(p.pid);
    const std::string unfinished =
        "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 16777216\r\n\r\n" + std::string(15 * 1024 * 1024, ' ');
    std::vector<std::unique_ptr<testing_support::RawSocket>> senders;
    for (int i = 0; i < 40; ++i) {
        senders.push_back(std::make_unique<testing_support::RawSocket>(port));
        senders.back()->send(unfinished);  // fails once a refused connection is closed
    }
    EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    const long growth = resident_kib(p.pid) - before;
#ifndef LEDGRA_SANITIZED  // the address sanitizer keeps freed memory aside, so the figure says nothing there
    EXPECT_LT(growth, (64 + 32) * 1024) << "KiB more resident while the bodies are held";
#else
    (void)growth;
#endif
    senders.clear();

    expect_both_testcases(run.finish());
    EXPECT_NE(read_file(dir / "server.log")
                  .find("Refused a request: its body would pass the 67108864 bytes held for all unfinished requests"),
              std::string::npos);
    kill(p.pid, SIGTERM);
    reader.join();
}

// How many descriptors the process has open.
size_t open_descriptors(pid_t pid) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Under a limit of 256 descriptors, 300 idle connections: the idle ones
// that waited longest are closed, a new client is served at once, and the
// server keeps descriptors for its reports.
TEST(Program, ServesANewClientPastHundredsOfIdleConnectionsUnderALowDescriptorLimit) {
    auto dir = fresh_dir("prog-descriptors");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, Launch{.descriptors = 256});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    std::thread reader([&p] { p.read_all(); });
    OpenRun run(dir, port);

    std::vector<std::unique_ptr<testing_support::RawSocket>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<testing_support::RawSocket>(port));
        ASSERT_GE(idle.back()->fd(), 0);
    }
    testing_support::RawSocket fresh(port);
    ASSERT_TRUE(fresh.send(testing_support::http_post(platform::rpc::encode_call("test_connection", {}))));
    auto got = fresh.read_answer_head(10s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << got.text;
    // Descriptors stay free for the log and the reports: with every
    // connection still open, the reports are written.
    EXPECT_LE(open_descriptors(p.pid), 256u - 32u);
    expect_both_testcases(run.finish());
    kill(p.pid, SIGTERM);
    reader.join();
}

// A request of the run's job runner, as it sends it, for a connection of the test's own.
std::string runner_call(const char* request, Map args) {
    args.set("clienthost", "runner");
    args.set("pid", "1");
    return testing_support::http_post(platform::rpc::encode_call(request, List{Value(std::move(args))}));
}

// How many of the process's descriptors are open on `path`.
size_t descriptors_on(pid_t pid, const std::filesystem::path& path) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
    return n;
}

// The text of a file from `offset` on.
std::string read_from(const std::filesystem::path& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// At its bound (192 connections under 256 descriptors) the server is busy
// with a long search of its log while a new connection arrives and then the
// next request of a client whose connection has waited idle longest. That
// request is served and its testcase reported: room is made by closing a
// connection with nothing arrived on it, and the closing is logged once.
TEST(Program, ARequestThatArrivedWhileBusyAtTheBoundIsServed) {
    auto dir = fresh_dir("prog-room");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, Launch{.descriptors = 256});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    struct Reader {
        Program& p;
        std::thread thread{[this] { p.read_all(); }};
        ~Reader() {
            kill(p.pid, SIGTERM);
            thread.join();
        }
    } reader{p};

    // The client's connection goes idle first, the run's own after it.
    testing_support::RawSocket waiting(port);
    ASSERT_TRUE(waiting.send(testing_support::http_post(platform::rpc::encode_call("test_connection", {}))));
    ASSERT_EQ(waiting.read_answer(10s).text.rfind("HTTP/1.1 200", 0), 0u);
    OpenRun run(dir, port);
    std::vector<std::unique_ptr<testing_support::RawSocket>> others;
    for (int i = 0; i < 192 - 3; ++i) others.push_back(std::make_unique<testing_support::RawSocket>(port));

    // Searching a server log grown by a sparse 8 GiB takes the server seconds;
    // while it searches, it holds the log open a second time.
    const auto server_log = dir / "server.log";
    const size_t log_opened = descriptors_on(p.pid, server_log);
    constexpr std::streamoff GROWN = std::streamoff{8} << 30;
    std::filesystem::resize_file(server_log, GROWN);
    testing_support::RawSocket busy(port);  // the bound's last connection
    ASSERT_TRUE(busy.send(runner_call("log_file_contains", Map{{"msg", "not in the log"}})));
    for (int i = 0; i < 10'000 && descriptors_on(p.pid, server_log) == log_opened; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(descriptors_on(p.pid, server_log), log_opened) << "the search did not begin";

    testing_support::RawSocket fresh(port);
    const std::string log = (dir / "script.log").string();
    ASSERT_TRUE(waiting.send(runner_call("start_testcase", Map{{"tcid", "tc-waiting"}, {"logfilepath", log}})));
    ASSERT_TRUE(waiting.wait_until_taken(10s));

    auto served = [](testing_support::RawSocket& socket) {
        auto got = socket.read_answer(60s);
        EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << got.text;
        EXPECT_EQ(got.text.find("<fault>"), std::string::npos) << got.text;
    };
    served(busy);
    served(waiting);
    ASSERT_TRUE(waiting.send(runner_call("stop_testcase", Map{{"result", Map{{"value", "passed"}}}})));
    served(waiting);
    ASSERT_TRUE(fresh.send(testing_support::http_post(platform::rpc::encode_call("test_connection", {}))));
    served(fresh);

    const std::string details = run.finish();
    expect_both_testcases(details);
    EXPECT_NE(details.find("tc-waiting"), std::string::npos) << details.substr(0, 2000);
    EXPECT_EQ(testing_support::count_of(read_from(server_log, GROWN),
                                        "WARNING - At the bound of 192 connections: closing the connections idle "
                                        "longest to make room for new ones"),
              1u);
}

// Accepting fails while no descriptor is left and no idle connection can be
// given up (the test lowers the running server's limit to none). Each such
// stall is logged once, a stall after accepting recovered included, and the
// client that waited meanwhile is answered once it ends.
TEST(Program, LogsEachStallOfAcceptingOnce) {
#ifdef LEDGRA_SANITIZED
    // The undefined-behaviour checker opens a pipe to test memory it reads,
    // and here the server has no descriptor left: it reports every check as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors this test takes away";
#endif
    auto dir = fresh_dir("prog-accept");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    std::thread reader([&p] { p.read_all(); });
    struct EndServer {
        Program& p;
        std::thread& reader;
        ~EndServer() {
            kill(p.pid, SIGTERM);
            reader.join();
        }
    } end_server{p, reader};
    // Serving, with every descriptor of its own open (its signals set).
    ASSERT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    rlimit normal{};
    ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, nullptr, &normal), 0);
    const std::string warning = "WARNING - Cannot accept a connection: ";
    for (size_t stall = 1; stall <= 2; ++stall) {
        SCOPED_TRACE("stall " + std::to_string(stall));
        rlimit none = normal;
        none.rlim_cur = 0;
        ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, &none, nullptr), 0);
        testing_support::RawSocket waiting(port);  // connected, not yet accepted
        ASSERT_TRUE(waiting.send(testing_support::http_post(platform::rpc::encode_call("test_connection", {}))));
        for (int i = 0; i < 1000 && testing_support::count_of(read_file(dir / "server.log"), warning) < stall; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, &normal, nullptr), 0);
        const std::string answer = waiting.read_answer_head(10s).text;
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        EXPECT_EQ(testing_support::count_of(read_file(dir / "server.log"), warning), stall);
    }
}

// Each stop signal (a closing terminal sends SIGHUP) ends the program as
// SIGTERM does: the end is logged and it exits with status 0. A SIGHUP
// it was started to ignore (nohup) leaves it serving.
TEST(Program, EndsCleanlyOnEachStopSignal) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        auto dir = fresh_dir("prog-signal");
        Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"});
        const uint16_t port = listening_port(p);
        ASSERT_NE(port, 0);
        ASSERT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
        kill(p.pid, signal_number);
        int status = p.wait_status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_NE(read_file(dir / "server.log").find("Exiting run_server"), std::string::npos);
    }

    auto dir = fresh_dir("prog-nohup");
    Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, Launch{.ignore_hangup = true});
    const uint16_t port = listening_port(p);
    ASSERT_NE(port, 0);
    ASSERT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");  // serving, its signals set
    kill(p.pid, SIGHUP);
    // A server that took the signal has stopped before the second answer at the latest.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(status_of(port, "test_connection", {}), "HTTP/1.1 200 OK");
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "the ignored hang-up ended the server";
    kill(p.pid, SIGTERM);
    int status = p.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A launcher may stop the server as soon as it reads the listening line:
// the signals are taken over before that line is printed, so each ends the
// program as it does later, with the end logged and status 0, never by the
// signal's default action. Each row tries the race several times.
class SignalAtTheListeningLine : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtTheListeningLine, EndsTheProgramCleanly) {
    const int signal_number = GetParam();
    constexpr int tries = 10;
    std::vector<std::string> unclean;  // how each try that did not end cleanly ended
    for (int attempt = 1; attempt <= tries; ++attempt) {
        auto dir = fresh_dir("prog-early-signal");
        Program p({"-p", "1", "-d", dir.string(), "-f", "server.log"}, Launch{.no_core_dump = true});
        const std::string line = p.read_line();
        ASSERT_EQ(line.rfind("Ledgrad listening on 127.0.0.1:", 0), 0u) << line;
        kill(p.pid, signal_number);
        const std::string rest = p.read_all();
        const int status = p.wait_status();
        if (WIFSIGNALED(status))
            unclean.push_back(std::string("ended by ") + strsignal(WTERMSIG(status)));
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            unclean.push_back("status " + std::to_string(status));
        else if (read_file(dir / "server.log").find("############### Exiting run_server  ###############\n") ==
                 std::string::npos)
            unclean.push_back("status 0 with no end logged");
        EXPECT_EQ(rest, "") << "nothing more on its output";
    }
    EXPECT_TRUE(unclean.empty()) << unclean.size() << " of " << tries
                                 << " tries did not end with status 0 and the end logged, the first "
                                 << (unclean.empty() ? "" : unclean.front());
}

INSTANTIATE_TEST_SUITE_P(Program, SignalAtTheListeningLine, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace ledgra
