#pragma once
// F1 in a window opens its help page; over a given control (the one with the focus), that
// control's page instead.

class QWidget;

namespace sievo {

void AddHelpKey(QWidget* window, const char* topic, const QWidget* over = nullptr,
                const char* over_topic = nullptr);

} // namespace sievo
