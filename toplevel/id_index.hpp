// Look-up of a child element by its id without scanning the child list on
// every request: a run's testscript may hold tens of thousands of testcases.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toplevel/ledgranode.hpp"

namespace ledgra {

// The first element of one child list with a given text id. It maps each id
// to the position of the first element holding it, takes in elements
// appended since the last look-up, and is built again when the list shrank
// or was replaced, or when an element that any index holds changed its id
// (renames are rare, so one counter for all indexes keeps this simple).
// Short lists, and ids that are not texts, are scanned as before.
class IdIndex {
public:
    // Lists up to this length are scanned: no table is kept for them.
    static constexpr size_t SCAN_UP_TO = 16;

    template <class T, class IdOf>
    std::shared_ptr<T> find(const List& items, const Value& id, IdOf id_of) {
        if (!id.is_text() || items.size() <= SCAN_UP_TO) return scan<T>(items, id, id_of);
        if (!table_ || !table_->covers_start_of(items)) table_ = std::make_unique<Table>();
        for (; table_->covered < items.size(); ++table_->covered) {
            auto node = items[table_->covered].node_as<T>();
            if (!node) continue;
            node->listed_by_id = true;
            Value key = id_of(*node);
            if (key.is_text()) table_->first.try_emplace(key.as_text(), table_->covered);
        }
        table_->last = items.back().node_as<LedgraNode>();
        auto at = table_->first.find(id.as_text());
        return at == table_->first.end() ? nullptr : items[at->second].node_as<T>();
    }

    // Called by an element whose id may have changed from `before`.
    static void id_changed(const LedgraNode& element, const Value& before, const Value& after);

private:
    template <class T, class IdOf>
    static std::shared_ptr<T> scan(const List& items, const Value& id, IdOf id_of) {
        for (const Value& item : items)
            if (auto node = item.node_as<T>(); node && id_of(*node) == id) return node;
        return nullptr;
    }

    struct Table {
        std::unordered_map<std::string, size_t> first;
        size_t covered = 0;                // items[0, covered) are in `first`
        // items[covered - 1] when it was taken in. Not its address: an
        // element put in place of a removed one may reuse that.
        std::weak_ptr<const LedgraNode> last;
        size_t generation = current_generation();
        // Whether `items` still begins with what this table holds.
        bool covers_start_of(const List& items) const;
    };
    static size_t current_generation();

    std::unique_ptr<Table> table_;
};

// Watches the id of an element while a setter runs, and tells the indexes
// when it changed, even when the setter stopped half-way with an error.
template <class IdOf>
class IdWatch {
public:
    IdWatch(const LedgraNode& element, IdOf id_of) : element_(element), id_of_(id_of), before_(read()) {}
    ~IdWatch() { IdIndex::id_changed(element_, before_, read()); }
    IdWatch(const IdWatch&) = delete;
    IdWatch& operator=(const IdWatch&) = delete;

private:
    Value read() const {
        try {
            return id_of_();
        } catch (const std::exception&) {
            return Value();
        }
    }
    const LedgraNode& element_;
    IdOf id_of_;
    Value before_;
};

}  // namespace ledgra
