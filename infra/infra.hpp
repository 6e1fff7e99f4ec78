// Leaf elements of the report tree: log-file record, cross-reference, pause,
// checkpoint, error and image.
#pragma once

#include <string>

#include "toplevel/ledgranode.hpp"

namespace ledgra {

// Where an element's log output lies: the file, the byte offset at which it
// begins (`begin`) and its length (`size`, negative when not measured).
class LogFile : public LedgraNode {
    LEDGRA_NODE_KIND(LogFile)
public:
    // Checks `args` first, so a bad value makes no record.
    explicit LogFile(std::string tag = "logfile", const Map& args = {});

    // The largest offset a client may send, 2^62 - 1: a sum or difference
    // of two offsets within it stays within 64 bits.
    static constexpr int64_t MAX_OFFSET = (int64_t{1} << 62) - 1;

    // Refuses what `set_args` refuses, changing nothing: an offset that is
    // not a whole number (a text of one included) or lies outside its
    // bounds (`begin` from 0, `size` from -2^62, both to MAX_OFFSET), a
    // path that is not a text.
    static void check(const Map& args);
    void set_args(const Map& args);
    // <tag begin=".." size="..">file name</tag>
    void generate_dom(platform::XmlNode parent) override;
};

// A place in a file: path and line number.
class XRef : public LedgraNode {
    LEDGRA_NODE_KIND(XRef)
public:
    // Stores the values as given; checks nothing.
    explicit XRef(std::string tag = "xref", const Map& args = {});

    // Refuses what `set_args` refuses, changing nothing.
    static void check(const Map& args);
    // An empty `file` or a `line` of 0 leaves the earlier value in place.
    void set_args(const Map& args);
};

// A pause of a context on a condition; started by its first setting.
class Pause : public LedgraNode {
    LEDGRA_NODE_KIND(Pause)
public:
    // Takes `condition` and `pausefile` as given, unchecked.
    explicit Pause(const Map& args = {});
    // What a run-info takes for a pause it builds with the constructor: a
    // `condition` and `pausefile` the report writes in their text form; a
    // list or a map is refused (TypeMismatchError).
    static void check(const Map& args);
    // `condition` and `pausefile`, texts or no value (TypeMismatchError);
    // the first setting starts the pause.
    void set_args(const Map& args);
};

// A named checkpoint reached inside a section, with its result text.
class Checkpoint : public LedgraNode {
    LEDGRA_NODE_KIND(Checkpoint)
public:
    explicit Checkpoint(const Map& args = {});
    // `name` and `result`, texts or no value; TypeMismatchError.
    static void check(const Map& args);
    void set_args(const Map& args);
};

// A cause and the log-file record ("info") that points at it. Only the
// record is written.
class ErrorType : public LedgraNode {
    LEDGRA_NODE_KIND(ErrorType)
public:
    static const std::vector<std::string>& cause_options();

    explicit ErrorType(const Map& args = {});
    void set_args(const Map& args);
    std::shared_ptr<LogFile> logfile() const { return get_node<LogFile>("logfile"); }
    void generate_dom(platform::XmlNode parent) override;
};

// Name and directory of a software image.
class Image : public LedgraNode {
    LEDGRA_NODE_KIND(Image)
public:
    explicit Image(const Map& args = {});
    void set_args(const Map& args);
};

}  // namespace ledgra
