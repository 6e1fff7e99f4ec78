#include "infra/infra.hpp"

#include "infra/element_support.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/framework.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(LogFile, "zorvat.ledgra.infra", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(XRef, "zorvat.ledgra.infra", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Pause, "zorvat.ledgra.infra", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Checkpoint, "zorvat.ledgra.infra", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(ErrorType, "zorvat.ledgra.infra", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Image, "zorvat.ledgra.infra", LedgraNode)

namespace {

// Replaces the offsets in place, so the attribute order stays begin, size.
void apply_logfile_args(LogFile& lf, const Map& args) {
    for (std::string_view key : {"begin", "size"})
        if (const Value* v = args.find(key)) lf.attrs->set(key, *v);
    copy_present(lf, args, {"filepath"});
}

}  // namespace

// ---- LogFile ----

// Ending the element reads the offsets as whole numbers and the path as a
// text, so a value they cannot read is refused now, not when it ends. The
// size at the end (a file's size minus `begin`) and the stretch the log
// view reads (`begin` plus `size`) are computed from these, so each offset
// is bounded where no such sum or difference leaves 64 bits.
void LogFile::check(const Map& args) {
    static const ArgsDef def = {
        {.arg_name = "begin", .mand = 0, .types = {ArgType::Int, ArgType::Text}, .takes_none = false},
        {.arg_name = "size", .mand = 0, .types = {ArgType::Int, ArgType::Text}, .takes_none = false},
        {.arg_name = "filepath", .mand = 0, .types = ArgType::Text, .takes_none = false},
    };
    ParamGuard::validate(def, args);
    platform::refuse_path_with_nul(args, "filepath");
    struct Bounds {
        std::string_view key;
        int64_t least;
    };
    // A log starts at a byte of its file; a size below zero means not measured.
    for (const Bounds& bounds : {Bounds{"begin", 0}, Bounds{"size", -MAX_OFFSET - 1}}) {
        const Value* v = args.find(bounds.key);
        if (!v) continue;
        int64_t offset = 0;
        try {
            offset = whole_number(*v);
        } catch (const platform::ValueError&) {
            throw platform::ValueError("Expecting a whole number, Got " + platform::quoted_form(*v) + ", for " +
                                       std::string(bounds.key));
        }
        if (offset < bounds.least || offset > MAX_OFFSET)
            throw platform::ValueError("Expecting a whole number from " + std::to_string(bounds.least) + " to " +
                                       std::to_string(MAX_OFFSET) + ", Got " + platform::quoted_form(*v) +
                                       ", for " + std::string(bounds.key));
    }
}

LogFile::LogFile(std::string tag_name, const Map& args) {
    check(args);
    tag = std::move(tag_name);
    attrs = Map{{"begin", 0}, {"size", -1}};
    set("filepath", "");
    apply_logfile_args(*this, args);
}

void LogFile::set_args(const Map& args) {
    check(args);
    apply_logfile_args(*this, args);
}

void LogFile::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : get_unicode_attrs()) node.append_attribute(k).set_value(v.as_text());
    std::string name = platform::get_file_name(simple_child_text(get("filepath"), date_format()));
    if (!name.empty()) node.text().set(name);
}

// ---- XRef ----

XRef::XRef(std::string tag_name, const Map& args) {
    tag = std::move(tag_name);
    set("file", arg_or(args, "file", ""));
    set("line", arg_or(args, "line", ""));
}

void XRef::check(const Map& args) {
    static const ArgsDef def = {
        {"file", 0, ArgType::Text},
        {"line", 0, ArgType::Int},
    };
    ParamGuard::validate(def, args);
}

void XRef::set_args(const Map& args) {
    check(args);
    // An empty file or a line of 0 keeps what was recorded before.
    if (const Value* file = args.find("file"); file && file->truthy()) set("file", *file);
    if (const Value* line = args.find("line"); line && line->truthy()) set("line", *line);
}

// ---- Pause ----

Pause::Pause(const Map& args) {
    tag = "pause";
    set("starttime", platform::get_time());
    set("condition", arg_or(args, "condition", ""));
    set("pausefile", arg_or(args, "pausefile", ""));
    stamp_stop_and_runtime(*this);
}

namespace {
const ArgsDef& pause_table() {
    static const ArgsDef def = {
        {"condition", 0, ArgType::Text},
        {"pausefile", 0, ArgType::Text},
    };
    return def;
}
}  // namespace

void Pause::check(const Map& args) {
    static const ArgsDef def = {
        {"condition", 0, written_as_text()},
        {"pausefile", 0, written_as_text()},
    };
    ParamGuard::validate(def, args);
}

void Pause::set_args(const Map& args) {
    set_from_table(*this, pause_table(), args);
    if (!isstarted()) start();
}

// ---- Checkpoint ----

Checkpoint::Checkpoint(const Map& args) {
    tag = "checkpoint";
    set("name", arg_or(args, "name", ""));
    set("result", arg_or(args, "result", ""));
}

namespace {
const ArgsDef& checkpoint_table() {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {"result", 0, ArgType::Text},
    };
    return def;
}
}  // namespace

void Checkpoint::check(const Map& args) { ParamGuard::validate(checkpoint_table(), args); }

void Checkpoint::set_args(const Map& args) { set_from_table(*this, checkpoint_table(), args); }

// ---- ErrorType ----

const std::vector<std::string>& ErrorType::cause_options() {
    static const std::vector<std::string> options = {"script", "device", "info"};
    return options;
}

ErrorType::ErrorType(const Map& args) {
    static const std::vector<std::string> order = {"cause", "logfile"};
    tag = "error";
    set("cause", arg_or(args, "cause", "info"));
    set("logfile", make_node<LogFile>("info"));
    children_ = &order;
}

void ErrorType::set_args(const Map& args) {
    static const ArgsDef def = {
        {"cause", 1, ArgType::Text, cause_options()},
        {"directory", 0, ArgType::Text},
    };
    ParamGuard::validate(def, args);
    copy_present(*this, args, {"cause"});
}

// The cause is not part of the report; only the log-file record is.
void ErrorType::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    if (auto lf = logfile()) lf->generate_dom(node);
}

// ---- Image ----

Image::Image(const Map& args) {
    tag = "image";
    set("name", arg_or(args, "name", ""));
    set("directory", arg_or(args, "directory", ""));
}

void Image::set_args(const Map& args) {
    static const ArgsDef def = {
        {"name", 1, ArgType::Text},
        {"directory", 0, ArgType::Text},
    };
    set_from_table(*this, def, args);
}

}  // namespace ledgra
