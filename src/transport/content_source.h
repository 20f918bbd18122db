#pragma once
// The source viewer: pushed on the browser conn for a "src" request, it turns the reply (head
// and body) into an HTML page that shows the source, escaped and coloured by syntax, with
// room for the web filters' match marks.

#include <cstdint>

namespace sievo {

struct Conn;
struct Stage;

// Lines of page text are wrapped at their next blank after this column.
inline constexpr int kSourceWrapColumn = 80;
// Longest URL shown in the page title.
inline constexpr int kSourceTitleUrl = 128;
// Output is gathered into pieces of this size before it goes to the next stage.
inline constexpr int kSourceOutPiece = 1024;

// SourceData::flags
inline constexpr uint32_t kSrcInTag = 0x1;
inline constexpr uint32_t kSrcInDouble = 0x2;
inline constexpr uint32_t kSrcInSingle = 0x4;
inline constexpr uint32_t kSrcEscapeNext = 0x8;
inline constexpr uint32_t kSrcSpanOpen = 0x10;
inline constexpr uint32_t kSrcTagName = 0x20;
inline constexpr uint32_t kSrcInParens = 0x40;
inline constexpr uint32_t kSrcInScript = 0x80;
inline constexpr uint32_t kSrcBoundary = 0x100;

// Pushes the viewer, clears the conn's KeepAlive and writes the page's start. The stage.
[[nodiscard]] Stage* StartSourceView(Conn& browser);
// Writes markup into the page unescaped, then escapes what follows with the colouring writer
// (colour 1) or plainly (0). The write result, 0 when conn has no source viewer.
[[nodiscard]] int SourceMarkup(Conn& conn, const char* markup, int colour);

} // namespace sievo
