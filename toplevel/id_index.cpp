#include "toplevel/id_index.hpp"

#include <atomic>

namespace ledgra {

namespace {
// Moves on whenever an indexed element's id changes; every table built
// before is then stale.
std::atomic<size_t> renames{0};
}  // namespace

size_t IdIndex::current_generation() { return renames.load(std::memory_order_relaxed); }

void IdIndex::id_changed(const LedgraNode& element, const Value& before, const Value& after) {
    if (element.listed_by_id && !(before == after)) renames.fetch_add(1, std::memory_order_relaxed);
}

bool IdIndex::Table::covers_start_of(const List& items) const {
    if (generation != current_generation() || covered > items.size()) return false;
    if (covered == 0) return true;
    auto held = last.lock();
    return held && items[covered - 1].node_as<LedgraNode>() == held;
}

}  // namespace ledgra
