// Builds a small report tree from the element core and prints the XML it
// serialises to, so the tree can be looked at.
#include <iostream>

#include "containers/testsuite.hpp"
#include "tools/command_line.hpp"
#include "toplevel/ledgra_root.hpp"

int main(int argc, char** argv) {
    using namespace ledgra;
    CLI::App app{"Builds a small report tree (a testsuite holding one testscript) and prints its XML."};
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    Ledgra root;
    auto suite = std::static_pointer_cast<TestSuite>(root.testsuite);
    suite->initinfo()->set_args(Map{{"name", "demo"}, {"jobid", "demo"}, {"user", "tester"}});
    suite->initinfo()->get_node<PlainSeq>("hosts")->extend({"host-a", "host-b"});
    suite->start();
    auto script = make_node<TestScript>("/tmp/demo.log", platform::LoggingMode::SingleFile());
    script->set_parent(suite);
    suite->set("testscripts", List{Value(script)});
    suite->stop();
    root.generate_dom()->save(std::cout, "  ");
    return 0;
}
