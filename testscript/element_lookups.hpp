// Look-ups shared by the test-run elements: the first entry of a child list
// that matches, whether the newest entry has finished, and the free `extra`
// map's entries.
#pragma once

#include <memory>

#include "toplevel/id_index.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra {

// The first element of the list `field` of `holder` that is a T and
// satisfies `match`; null when none does. Later duplicates are never seen.
template <class T, class Match>
std::shared_ptr<T> first_in(const LedgraNode& holder, std::string_view field, Match match) {
    for (const Value& item : holder.get(field).as_list())
        if (auto node = item.node_as<T>(); node && match(*node)) return node;
    return nullptr;
}

// The same look-up by the element's id (`id_of`), through the list's id
// index instead of a scan.
template <class T, class IdOf>
std::shared_ptr<T> first_with_id(const LedgraNode& holder, std::string_view field, const Value& id, IdOf id_of) {
    return holder.id_index(field).find<T>(holder.get(field).as_list(), id, id_of);
}

// True for an empty list, else whether its last element has been stopped;
// earlier elements are not looked at.
inline bool last_is_stopped(const LedgraNode& holder, std::string_view field) {
    const auto& items = holder.get(field).as_list();
    if (items.empty()) return true;
    auto last = items.back().node_as<LedgraNode>();
    return last && last->isstopped();
}

// extra[key], or "" when that cannot be read: `extra` is not a map, or has
// no such entry or none there (the reports write the text and trim it).
inline Value extra_entry(const LedgraNode& holder, std::string_view key) {
    const Value& extra = holder.get("extra");
    const Value* entry = extra.is_map() ? extra.as_map().find(key) : nullptr;
    return entry && !entry->is_nil() ? *entry : Value("");
}

// A keyword setter's `description` goes into the extra map the call leaves
// (the one it sends, else the one held): reading that as a map refuses an
// extra of none (TypeError) before the setter keeps anything.
inline void check_extra_takes_description(const LedgraNode& holder, const Map& values) {
    if (!values.contains("description")) return;
    const Value* sent = values.find("extra");
    (void)(sent ? *sent : holder.get("extra")).as_map();
}

}  // namespace ledgra
