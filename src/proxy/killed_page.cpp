/*
 * A kill is stored as a numbered note in a fixed ring, and that number later leads back to it.
 * OpenKilledPage takes the number from the path, KilledPageHtml looks the note up and builds the
 * HTML, and the result is handed over as an in-memory file. One mutex covers both the ring and the
 * counter.
 */
#include "proxy/killed_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <vector>

#include "core/app_state.h"

namespace sievo {

namespace {

struct KillNote {
    int number = 0;
    std::string by;
    std::string url;
};

std::mutex gNotesMutex;
std::vector<KillNote> gNotes(kKillNotesKept);
int gNextNote = 1;

std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool IsWebUrl(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

} // namespace

int KillNoteAdd(std::string_view by, std::string_view url) {
    std::lock_guard<std::mutex> g(gNotesMutex);
    const int number = gNextNote++;
    // The slot is the number modulo 64, so note 65 goes into slot 1 and overwrites note 1.
    KillNote& n = gNotes[static_cast<std::size_t>(number % kKillNotesKept)];
    n.number = number;
    n.by = by;
    n.url = url;
    return number;
}

std::string BypassUrl(std::string_view url, std::string_view prefix) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return {};
    std::string out(url.substr(0, colon + 3));
    out += prefix;
    out += "bypass..";
    out += url.substr(colon + 3);
    return out;
}

std::string KilledPageHtml(std::string_view number_text) {
    int number = 0;
    const auto [end, ec] =
        std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
    // The whole text has to be one number of at least 1, so "12x", "0" and an empty text give no
    // page. Zero would match an unused slot, and a negative number would index outside the ring.
    if (ec != std::errc() || end != number_text.data() + number_text.size() || number < 1) return {};
    KillNote note;
    {
        std::lock_guard<std::mutex> g(gNotesMutex);
        const KillNote& kept = gNotes[static_cast<std::size_t>(number % kKillNotesKept)];
        // The slot may have been reused: once note 65 is stored, asking for 1 finds 65 here and
        // gives an empty result.
        if (kept.number != number) return {};
        // Copied so that the page is built without holding the mutex.
        note = kept;
    }
    std::string html =
        "<html>\n<head>\n<title>Killed by Sievomat</title>\n<style type=\"text/css\">\n"
        "body { margin: 0; padding: 2px 4px; background: #f4f1ea; color: #6b7480;\n"
        "       font: 11px/1.3 \"DejaVu Sans\", Verdana, Arial, sans-serif; word-break: break-all; }\n"
        "span { color: #a3261b; font-weight: bold; }\na { color: #245c8a; }\n"
        "</style>\n</head>\n<body>\n<span>&#x2715;</span> Removed by ";
    html += Escaped(note.by.empty() ? "a Sievomat filter" : note.by);
    html += ": <code>" + Escaped(note.url) + "</code>";
    // Only web addresses get the link: a note's URL is whatever the browser asked for.
    if (IsWebUrl(note.url))
        html += " <a href=\"" + Escaped(BypassUrl(note.url, gApp.UCPrefix)) +
                "\" target=\"_top\" title=\"Fetch it once without filtering\">bypass..</a>";
    html += "\n</body>\n</html>\n";
    return html;
}

int OpenKilledPage(std::string_view path) {
    if (!path.starts_with(kKilledPagePath)) return -1;
    const std::string html = KilledPageHtml(path.substr(sizeof kKilledPagePath - 1));
    if (html.empty()) return -1;
    const int fd = memfd_create("sievomat-killed", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Writing leaves the offset at the end, so without the rewind the reader would get nothing. On
    // success the caller owns the descriptor.
    if (write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace sievo
