// The --list-test tool: a list's verdict for each request read from standard input.

#include "filters/blocklist_list_test.h"

#include "filters/blocklist.h"
#include "filters/blocklist_abp.h"
#include "match/match_state.h"
#include "match/matcher.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace sievo {

namespace {

// ListTestTool loads the list under this name and finds its index again by the same name.
constexpr const char* kListTestName = "list-test";

// The file's lines, to print the entry that decided.
std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return lines;
    std::string line;
    for (int c; (c = std::getc(f)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    // A last line without a newline is still pending here.
    if (!line.empty()) lines.push_back(line);
    std::fclose(f);
    for (std::string& l : lines)
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
            l.pop_back();
    return lines;
}

// Cuts the text before the next tab off the front of rest. Without a tab the whole remainder is
// the field and rest becomes empty, so "u<TAB>s" yields "u", "s" and then "" for the missing type.
std::string_view Field(std::string_view& rest) {
    size_t tab = rest.find('\t');
    std::string_view f = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    return f;
}

// An entry's text: its first line as the file holds it (blanks around it trimmed).
std::string EntryText(const std::vector<std::string>& lines, const BlockItem* it) {
    if (!it || it->line < 1 || it->line > static_cast<int>(lines.size())) return "?";
    std::string_view s = lines[it->line - 1];
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return std::string(s);
}

// The host of the page that asked, in small letters ("-" for none), into a string kept from
// one request to the next.
void SourceHost(std::string_view source, std::string& host) {
    host.clear();
    if (source == "-") return;
    // "//host/path" has to lose its slashes before the request is prepared, since host_begin and
    // host_end are offsets into the shortened text.
    if (source.find("://") == std::string_view::npos && source.substr(0, 2) == "//") source.remove_prefix(2);
    AbpRequest page;
    page.url = source;
    PrepareAbpRequest(page);
    host.assign(source.substr(page.host_begin, page.host_end - page.host_begin));
    for (char& c : host)
        c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
}

// The lines of a stream, read in big blocks (a line stays valid until the next is asked for).
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f) {}

    bool Next(std::string_view& line) {
        for (;;) {
            size_t nl = buf_.find('\n', at_);
            // Text left without a newline counts as a line only once the stream has ended; before
            // that, more of it may still arrive.
            if (nl != std::string::npos || (eof_ && at_ < buf_.size())) {
                size_t end = nl == std::string::npos ? buf_.size() : nl;
                line = std::string_view(buf_).substr(at_, end - at_);
                at_ = end + 1;
                return true;
            }
            if (eof_) return false;
            // Dropping the consumed part and growing the buffer moves the bytes, which is what
            // ends the life of the view handed out before. An unfinished line moves to the front
            // and the next block is read in behind it.
            buf_.erase(0, at_);
            at_ = 0;
            size_t had = buf_.size();
            buf_.resize(had + kBlock);
            size_t n = std::fread(buf_.data() + had, 1, kBlock, f_);
            buf_.resize(had + n);
            eof_ = n == 0;
        }
    }

private:
    static constexpr size_t kBlock = 1 << 16;
    std::FILE* f_;
    std::string buf_;
    size_t at_ = 0;
    bool eof_ = false;
};

// The answers, written out in big blocks.
void Answer(std::string& pending, std::FILE* out, std::string_view verdict, std::string_view entry) {
    pending += verdict;
    pending += entry;
    pending += '\n';
    // Only full blocks of 65536 bytes or more are written here; the caller must write what remains
    // in pending.
    if (pending.size() >= (1 << 16)) {
        std::fwrite(pending.data(), 1, pending.size(), out);
        pending.clear();
    }
}

} // namespace

int RunListTest(int index, std::FILE* in, std::FILE* out) {
    BlockList* list = BlockListAt(index);
    if (!list || !list->Has(kBlLoaded)) return 0;
    std::vector<std::string> lines;
    // Adblock-style filters carry their own text, so the file is read a second time only for the
    // other format.
    if (!list->abp) lines = FileLines(list->path);
    std::string host, answers;
    int answered = 0;
    LineReader reader(in);
    for (std::string_view line; reader.Next(line);) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        // Blank lines get no answer and are not counted, so answers pair up with the non-blank
        // input lines.
        if (line.empty()) continue;
        std::string_view rest = line;
        std::string_view url = Field(rest);
        std::string_view source = Field(rest);
        std::string_view type = Field(rest);
        ++answered;
        if (list->abp) {
            AbpRequest rq;
            rq.url = url;
            SourceHost(source, host);
            rq.source = host;
            rq.type = RequestTypeByName(type);
            // A missing or unknown type is matched as "other".
            if (!rq.type) rq.type = kTypeOther;
            PrepareAbpRequest(rq);
            AbpVerdict v = MatchAbp(*list->abp, rq);
            // The exception is looked at first, so it decides the answer even when a blocking
            // filter is set as well.
            if (v.exception)
                Answer(answers, out, "exception ", v.exception->text);
            else if (v.block)
                Answer(answers, out, "block ", v.block->text);
            else
                Answer(answers, out, "allow", "");
            continue;
        }
        // Entries are written from the host on.
        size_t scheme = url.find("://");
        std::string text(scheme == std::string_view::npos ? url : url.substr(scheme + 3));
        MatchState st{};
        st.tag = kTagText;
        st.position = text.c_str();
        st.end = text.c_str() + text.size();
        st.read_pos = const_cast<char*>(st.end) + 1;
        MatchReset(st);
        BlockItem *hit = nullptr, *excluded = nullptr;
        const char* r = MatchBlockItems(*list, st, &hit, &excluded);
        MatchRelease(st);
        // A result means blocked. Without one, a set excluded entry tells a request let through by
        // an exclusion from one that nothing matched.
        if (r)
            Answer(answers, out, "block ", EntryText(lines, hit));
        else if (excluded)
            Answer(answers, out, "exception ", EntryText(lines, excluded));
        else
            Answer(answers, out, "allow", "");
    }
    // Writes the answers that never filled a whole block.
    std::fwrite(answers.data(), 1, answers.size(), out);
    std::fflush(out);
    return answered;
}

int ListTestTool(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: sievomat --list-test %s\n", kListTestUsage);
        return 2;
    }
    // A failed load ends the tool before any input is read.
    if (!LoadBlockList(kListTestName, args[0].c_str())) return 1;
    RunListTest(FindBlockList(kListTestName, 0), stdin, stdout);
    return 0;
}

} // namespace sievo
