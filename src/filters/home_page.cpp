/*
 * Builds the start page as one run of HTML appended to the caller's buffer: the switches first,
 * then the configuration, then the links. ServeInfoPage puts the HTTP header into the same buffer
 * beforehand and sends the result, so the text here begins at "<html>". The helpers add to that
 * buffer and report no failure.
 */
#include "filters/home_page.h"

#include <unistd.h>

#include <string>

#include "core/app_state.h"
#include "core/settings_flags.h"
#include "core/version.h"
#include "filters/blocklist.h"
#include "filters/header_filters.h"
#include "filters/info_pages.h"
#include "filters/pattern.h"
#include "filters/web_filters.h"
#include "platform/program_folder.h"
#include "proxy/con_count.h"
#include "proxy/local_file.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/ssl_make_ca.h"

namespace sievo {

namespace {

// A page cut at the buffer's limit still shows what it has.
void Put(TextBuf* out, const char* text) {
    (void)TextAppendStr(out, text); // cut
}

// name and what go into the page unescaped, so they must hold no characters that HTML treats as
// markup.
struct Switch {
    uint32_t bit;
    const char* name;
    const char* what;
};

const Switch kSwitches[] = {
    {kSfEnable, "Enable", "filtering as a whole"},
    {kSfFilterHTML, "FilterHTML", "web page filters"},
    {kSfFilterHeadersOut, "FilterHeadersOut", "header filters on requests"},
    {kSfFilterHeadersIn, "FilterHeadersIn", "header filters on replies"},
    {kSfFreezeGIF, "FreezeGIF", "animated pictures stopped"},
    {kSfUseSSLeay, "UseSSLeay", "secure pages decrypted and filtered"},
    {kSfEnableProxy, "EnableProxy", "external proxies"},
};

// Walks the next chain; an empty list gives 0. With three filters of which one has kPatActive, the
// result is 1 for active_only and 3 without it.
int CountFilters(const Pattern* list, bool active_only) {
    int n = 0;
    for (const Pattern* p = list; p; p = p->next)
        if (!active_only || p->Has(kPatActive)) n++;
    return n;
}

// key is written as it stands and must be plain text. value is escaped, since a path may contain
// "&" or "<", and is bounded by kInfoUrlShown.
void Row(TextBuf* out, const char* key, const std::string& value) {
    Put(out, "<tr><td class='hp'>");
    Put(out, key);
    Put(out, "</td><td class='hp'>");
    HtmlEscape(out, value.c_str(), kInfoUrlShown);
    Put(out, "</td></tr>\r\n");
}

} // namespace

void HomePage(TextBuf* out) {
    Put(out, "<html>\r\n<head>\r\n<title>Sievomat</title>\r\n"
             "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"/Info.css\">\r\n"
             "<style>table.hp td { padding: 3px 10px; } td.off { color: #a3261b; } td.on { color: #2e7d32; } "
             "td.what { color: #6b7480; }</style>\r\n</head>\r\n<body>\r\n");
    TextFormat(out, "<h2>Sievomat %s</h2><p>\r\n", kVersion);
    TextFormat(out, "Listening on port <b>%d</b>, %d active connection(s).<p>\r\n", Port.load(),
               SetConCount(0));

    Put(out, "<h3>What is on</h3>\r\n<table class='hp'>\r\n");
    // Read once, so that the rows of the table all report the same set of flags.
    const uint32_t sf = SettingsFlags;
    for (const Switch& s : kSwitches) {
        // The word is used twice below: as the text shown and as the cell's class, which picks the
        // colour from td.on and td.off in the style block above.
        const char* state = (sf & s.bit) ? "on" : "off";
        TextFormat(out, "<tr><td class='hp'>%s</td><td class='%s'><b>%s</b></td><td class='what'>", s.name,
                   state, state);
        Put(out, s.what);
        Put(out, "</td></tr>\r\n");
    }
    Put(out, "</table>\r\n");

    Put(out, "<h3>Configuration</h3>\r\n<table class='hp'>\r\n");
    const std::string current = CurrentConfigPath();
    Row(out, "File", current.empty() ? "(none loaded)" : current);
    Row(out, "Program folder", ProgramFolder());
    Row(out, "Web page filters",
        std::to_string(CountFilters(WebFilterList, true)) + " active of " +
            std::to_string(CountFilters(WebFilterList, false)));
    // Only the total is given: FilterHeaders chooses by direction flags and never looks at
    // kPatActive.
    Row(out, "Header filters", std::to_string(CountFilters(HeaderFilterList, false)));
    Row(out, "Blocklists", std::to_string(BlockListMenu(0, 0).size()));
    Put(out, "</table>\r\n<p>Check a configuration file for mistakes with "
             "<code>sievomat --check FILE</code>.</p>\r\n");

    Put(out, "<h3>Pages</h3>\r\n<ul>\r\n"
             "<li><a href='/help/'>Help</a>: setting up, the filter language, secure pages, blocklists, "
             "the command line<br>\r\n"
             "<li><a href='/.pinfo/'>Internal info</a><br>\r\n"
             "<li><a href='/.pinfo/urls/'>Recent URLs</a><br>\r\n"
             "<li><a href='/.pinfo/lists/'>Blocklists</a><br>\r\n");
    // Tested each time the page is built, so the link replaces the hint as soon as this process
    // can read the certificate file.
    if (access(CaCertFile(ProgramFolder()).c_str(), R_OK) == 0)
        TextFormat(out,
                   "<li><a href='%s'>The CA certificate</a>: import it into the browser as an authority "
                   "to have secure pages filtered<br>\r\n",
                   kCaCertPath);
    else
        Put(out, "<li>No CA certificate yet: <code>sievomat --make-ca</code> makes one, for filtering "
                 "secure pages<br>\r\n");
    Put(out, "</ul>\r\n</body>\r\n</html>\r\n");
}

} // namespace sievo
