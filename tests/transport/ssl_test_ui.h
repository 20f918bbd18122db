// A desktop for SSL tests: records every box and answers prompts with a chosen button; and the
// log sink that keeps the lines.
#pragma once

#include "support/line_sink.h"
#include "support/recording_ui.h"

namespace sievo::testui {

using test::LineSink;
using test::RecordingUi;

} // namespace sievo::testui
