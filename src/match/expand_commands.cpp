// The replacement-only commands: $GET, $ESC, $UESC, $WESC, $DTM and $FILE.

#include "core/conn.h"
#include "core/header_list.h"
#include "core/header_node.h"
#include "log/log.h"
#include "match/commands.h"
#include "match/expand_replace.h"
#include "match/expand_sink.h"
#include "match/replace_text.h"
#include "platform/program_folder.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"

#include <cstdio>
#include <memory>
#include <string>

namespace sievo {

int PutGet(ExpandSink& out, const uint8_t* ops) {
    HeaderList* vars = StateVars(out.st);
    if (!vars) return 1;
    // A name that is not found, or an empty value, writes nothing and the rest of the replacement
    // goes on; -1 is left for a sink that fails.
    const HeaderNode* n =
        HeaderFind(*vars, std::string_view(NameText(ops), static_cast<size_t>(NameLength(ops))));
    if (!n || n->value.length <= 0) return 1;
    return out.Put(n->value.text, n->value.length) ? 1 : -1;
}

int PutEsc(ExpandSink& out, const uint8_t* ops) {
    if (!out.st.input) return 1;
    std::unique_ptr<char[]> area(new char[kFixedTextArea]);
    // The inner text is expanded aside, since it has to be escaped before it reaches the sink.
    // What does not fit in the area is cut. The fixed sink keeps a zero at the end, which
    // UrlEscape needs because it is given no length.
    int n = ExpandReplace(out.st, ReplaceAt(ops), area.get(), 0, kFixedTextArea);
    if (n <= 0) return 1;
    TextBuf escaped;
    UrlEscape(&escaped, area.get(), kUrlEscapePlain);
    return out.Put(escaped.text, escaped.length) ? 1 : -1;
}

int PutUesc(ExpandSink& out, const uint8_t* ops) {
    if (!out.st.input) return 1;
    LocalScratch<kCommandTextArea> text;
    int n = ExpandToScratch(out.st, ReplaceAt(ops), text.area);
    if (n <= 0) return 1;
    // Decoded in place: the count returned here replaces the old length.
    n = UescDecode(text.area.data(), n);
    return out.Put(text.area.data(), n) ? 1 : -1;
}

int PutWesc(ExpandSink& out, const uint8_t* ops) {
    if (!out.st.input) return 1;
    LocalScratch<kCommandTextArea> text;
    int n = ExpandToScratch(out.st, ReplaceAt(ops), text.area);
    const char* p = text.area.data();
    int run = 0; // plain bytes waiting to be written
    for (int i = 0; i < n; ++i) {
        if (!WescSpecial(static_cast<unsigned char>(p[i]))) {
            ++run;
            continue;
        }
        // The run ends just before p[i]. If x is special in "abxc", "ab" and a backslash go out at
        // i = 2, run restarts at 1 to cover the x, and the final Put writes "xc".
        if (!out.Put(p + i - run, run) || !out.Put("\\", 1)) return -1;
        run = 1; // the special character itself goes out with the next run
    }
    return out.Put(p + n - run, run) ? 1 : -1;
}

int PutDtm(ExpandSink& out, const uint8_t* ops) {
    char area[kDtmArea];
    // Without an input connection the text is still formatted, with connection number 0.
    int conn_id = out.st.input ? out.st.input->ConnId : 0;
    int n = DtmFormat(area, kDtmArea, reinterpret_cast<const char*>(ops), DtmNow(), conn_id);
    return out.Put(area, n) ? 1 : -1;
}

namespace {

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void LogFileError(const char* name) {
    if (!LogWants(kLogAny)) return;
    TextBuf line;
    line.limit = kFileErrorLine;
    TextFormat(&line, "RError opening $FILE(%s)", name);
    LogPost(line.c_str());
}

} // namespace

int PutFile(ExpandSink& out, const uint8_t* ops) {
    Conn* in = out.st.input;
    if (!in || !in->line_buf) return 1;
    // The name gets an area of its own: the line buffer takes the file's pieces, and "\d" in
    // the name is built in the line buffer.
    char name[kFileNameArea];
    int n = ExpandReplace(out.st, ReplaceAt(ops), name, 0, kFileNameArea);
    if (n <= 0) return 1;
    std::string path = ProgramPath(name);
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    // A file that cannot be opened is logged and adds nothing; the items after it are still
    // expanded.
    if (!f) {
        LogFileError(name);
        return 1;
    }
    for (;;) {
        // Each piece must go out before the next read overwrites the line buffer. The unique_ptr
        // closes the file on both ways out of the loop.
        size_t got = std::fread(in->line_buf, 1, kFileChunk, f.get());
        if (got == 0) return 1;
        if (!out.Put(in->line_buf, static_cast<int>(got))) return -1;
    }
}

} // namespace sievo
