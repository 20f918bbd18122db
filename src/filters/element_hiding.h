#pragma once
// Element hiding: the element rules of the loaded lists in the blockers' syntax for a page's
// host go into one <style> right after the page's <head> tag. A stage on the browser's chain
// writes the page on as it comes and adds the style when the tag has passed, so nothing is
// held back.

#include <string>
#include <string_view>

namespace sievo {

struct Conn;
struct Stage;

// How far into a page its <head> tag is looked for.
inline constexpr int kHeadSearchMax = 65536;

// The style for a page on that host from every loaded list in the blockers' syntax, empty when
// no rule applies.
std::string HidingStyle(std::string_view host);

// Puts the stage on browser's chain when the page's host has rules; null otherwise. The style
// follows the first "<head>" (or "<head ...>") within kHeadSearchMax bytes.
Stage* PushHidingStage(Conn& browser, std::string_view host);
// Takes the stage off the chain (nothing is held in it).
void PopHidingStage(Stage* st);

} // namespace sievo
