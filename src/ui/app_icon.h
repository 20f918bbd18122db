#pragma once
// The program's picture, drawn here so that no image plugin is needed: a sieve over a funnel.
// Filtering on: blue and green; bypass: grey with a red bar (the tray shows which).

#include <QIcon>

namespace sievo {

QIcon AppIcon(bool filtering);

} // namespace sievo
