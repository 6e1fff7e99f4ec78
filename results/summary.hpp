// The nine result counters of a testsuite, testscript or test group, with
// the derived total and success rate, in two XML forms.
#pragma once

#include "platform/framework.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra {

class Summary : public LedgraNode, public platform::ResultCounter {
    LEDGRA_NODE_KIND(Summary)
public:
    // Counter fields in the order they are set.
    static const std::vector<std::string>& field_order();

    Summary();

    // The bound of a counter a client sets, 2^58 either way: counted by one
    // per call, or summed nine together, no counter within it leaves 64 bits.
    static constexpr int64_t MAX_COUNTER = int64_t{1} << 58;

    // Refuses what `set_args` refuses, changing nothing: a counter that is
    // not a whole number, a text or none (TypeMismatchError), and one given
    // as a whole number, or as the text of one (`number_of_text`, the form
    // the sums read as a number), outside -MAX_COUNTER to MAX_COUNTER
    // (ValueError).
    static void check(const Map& args);
    // Overwrites the counters it is given, unchanged (a text stays a text).
    void set_args(const Map& args);
    // Adds 1 to the counter of a result word; none counts on from 0.
    // Raises what `check_result` raises, changing nothing.
    void add_result(std::string_view word);
    // Whether `add_result` may count the word: KeyError for a word that
    // names no counter, TypeError for a counter that a client set to a text
    // (the text is the client's and stays as it is).
    void check_result(std::string_view word) const;

    // The counter base reads the element's own fields.
    Value counter(std::string_view name) const override;
    // Item access: a counter's current value, or total / success_rate.
    Value item(std::string_view name) const;
    // The weight the job-run stop recorded, else the counter's default.
    double weight_value() const override;

    // <summary><abort/>..<never_ran/><unknown/><total/><success_rate/></summary>
    void generate_dom(platform::XmlNode parent) override;
    // Eleven children straight under `parent`, past-tense names, unknown
    // before never_ran.
    void generate_resultsonly_dom(platform::XmlNode parent);

private:
    static void append_text_child(platform::XmlNode parent, const char* name, const std::string& text);
};

}  // namespace ledgra
