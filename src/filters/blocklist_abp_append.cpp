// Lines appended to a list in the blockers' syntax while requests look it up: each rule is
// read as the file reading would read it and linked in complete at the end of a chain of its
// own, which the lookups try after the indexed rules.

#include "filters/blocklist_abp.h"

namespace sievo {

AbpAppendChain::~AbpAppendChain() {
    // One at a time rather than through the links: a long chain would go deep.
    for (AbpAppended* a = first.load(std::memory_order_relaxed); a;) {
        AbpAppended* next = a->next.load(std::memory_order_relaxed);
        delete a;
        a = next;
    }
}

void AbpAppendChain::Link(std::unique_ptr<AbpAppended> rule) {
    AbpAppended* a = rule.release(); // the chain owns it from here
    if (last)
        last->next.store(a, std::memory_order_release);
    else
        first.store(a, std::memory_order_release);
    last = a;
}

bool AppendAbpLine(AbpList& list, std::string_view line, int number) {
    AbpBuilder builder;
    AbpLine read = builder.One(line, number);
    AbpCounts& n = list.counts;
    switch (read.kind) {
    case AbpLineKind::None:
    case AbpLineKind::Badfilter: // its filter may sit in the index: it goes when the file is read
        return true;
    case AbpLineKind::Skipped:
        ++n.skipped;
        return true;
    case AbpLineKind::Bad:
        ++n.bad;
        return false;
    case AbpLineKind::Filter:
        ++(read.filter.flags & kAbpException ? n.exceptions : n.network);
        break;
    case AbpLineKind::Hiding:
        ++n.hiding;
        break;
    }
    auto rule = std::make_unique<AbpAppended>();
    bool hiding = read.kind == AbpLineKind::Hiding;
    rule->filter = std::move(read.filter);
    rule->hide = std::move(read.hide);
    (hiding ? list.appended_hiding : list.appended).Link(std::move(rule));
    return true;
}

bool AbpHasHiding(const AbpList& list) {
    return !list.hiding.empty() || list.appended_hiding.first.load(std::memory_order_acquire);
}

} // namespace sievo
