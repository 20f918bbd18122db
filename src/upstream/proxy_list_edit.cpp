/*
 * Implements the proxy selector's edits so that they can be undone. Entries carry New and Deleted
 * marks while the dialog is open, and each edit publishes a changed copy of the list. Apply drops
 * the deleted entries and cancel drops the new ones; both clear the other mark on what remains.
 * ProxySelectorOpen must be called before any edit of options or count, because cancel restores
 * its values.
 */
#include "upstream/proxy_list_edit.h"

#include <algorithm>

#include "core/settings_flags.h"

namespace sievo {

namespace {

// The dialog runs on the user interface thread alone, so a read-change-publish needs no lock
// beyond the list's own.
std::vector<ProxyRef> Entries() {
    return ProxyListSnapshot()->entries;
}

// A new entry is not part of the state that cancel returns to, so it can be erased outright. Any
// other must stay in the list for cancel to find.
void RemoveOrMark(std::vector<ProxyRef>& entries, const ProxyRef& entry) {
    if (entry->Has(ProxyMarks::New))
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
    else
        entry->Mark(ProxyMarks::Deleted);
}

} // namespace

ProxySelectorSaved ProxySelectorOpen() {
    return {ProxyOptions(), RotateCount()};
}

ProxyEditResult ProxySelectorAdd(std::string_view text) {
    auto entry = ParseProxyEntry(text);
    if (!entry) return {};
    entry->Mark(ProxyMarks::New);
    ProxyRef added;
    if (ProxyListAdd(std::move(entry), &added) == ProxyAddResult::Duplicate)
        return {nullptr, ProxyInListText, ProxyStatusYellow};
    return {added, ProxyAddedText, ProxyStatusGreen};
}

ProxyEditResult ProxySelectorChange(const ProxyRef& selected, std::string_view text) {
    if (!selected) return ProxySelectorAdd(text);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return ProxySelectorRemove(selected);

    std::vector<ProxyRef> entries = Entries();
    auto at = std::find(entries.begin(), entries.end(), selected);
    auto entry = ParseProxyEntry(text);
    if (!entry || at == entries.end()) {
        // A failed change also takes back a pending deletion of the selected entry.
        selected->Unmark(ProxyMarks::Deleted);
        return {selected, ProxyAlterErrorText, ProxyStatusYellow};
    }
    entry->Mark(ProxyMarks::New);
    ProxyRef fresh(std::move(entry));
    if (selected->Has(ProxyMarks::New)) {
        *at = fresh;
    } else {
        selected->Mark(ProxyMarks::Deleted);
        // The replacement goes right behind the old entry to keep its place. Changing A in [A, B]
        // gives [A deleted, A2 new, B]; apply leaves [A2, B] and cancel [A, B].
        entries.insert(at + 1, fresh);
    }
    ProxyListPublish(std::move(entries));
    return {fresh, ProxyChangedText, ProxyStatusGreen};
}

ProxyEditResult ProxySelectorRemove(const ProxyRef& entry) {
    if (!entry) return {};
    std::vector<ProxyRef> entries = Entries();
    RemoveOrMark(entries, entry);
    ProxyListPublish(std::move(entries));
    return {nullptr, ProxyDeletedText, ProxyStatusGreen};
}

ProxyEditResult ProxySelectorClear() {
    std::vector<ProxyRef> entries = Entries();
    // The loop walks a copy because RemoveOrMark may erase from entries, which would invalidate
    // the iteration.
    for (const ProxyRef& e : std::vector<ProxyRef>(entries))
        RemoveOrMark(entries, e);
    ProxyListPublish(std::move(entries));
    return {nullptr, ProxyClearedText, ProxyStatusYellow};
}

void ProxySelectorApply(const ProxyRef& selected) {
    std::vector<ProxyRef> kept;
    for (const ProxyRef& e : Entries()) {
        if (e->Has(ProxyMarks::Deleted)) continue;
        e->Unmark(ProxyMarks::New);
        kept.push_back(e);
    }
    // The search must come before kept is moved into the published list. A selected entry that was
    // deleted leaves no current proxy.
    bool selected_kept = selected && std::find(kept.begin(), kept.end(), selected) != kept.end();
    ProxyListPublish(std::move(kept));
    SetCurrentProxy(selected_kept ? selected : nullptr);
    SettingsFlags |= kSfConfigChanged;
}

void ProxySelectorCancel(const ProxySelectorSaved& saved) {
    std::vector<ProxyRef> kept;
    for (const ProxyRef& e : Entries()) {
        if (e->Has(ProxyMarks::New)) continue;
        e->Unmark(ProxyMarks::Deleted);
        kept.push_back(e);
    }
    ProxyRef current = CurrentProxy();
    // The current proxy may be an entry that cancel has just dropped, so it is cleared rather than
    // left pointing outside the list.
    if (current && std::find(kept.begin(), kept.end(), current) == kept.end()) SetCurrentProxy(nullptr);
    ProxyListPublish(std::move(kept));
    SetProxyOptions(saved.options);
    SetRotateCount(saved.rotate_count);
}

} // namespace sievo
