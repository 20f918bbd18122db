#pragma once

// A "load" command as the user makes it, with curl through the proxy: the load URL, the
// confirmation page it is sent to, and that page's form posted as its button posts it.

#include "support/curl.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace sievo::test {

// The last reply: the load's outcome, or the first one when the load was refused at once
// (anything but the 302 to the confirmation page). extra goes with the form's post.
inline Fetched ConfirmedLoad(const std::string& proxy_url, const std::string& url, const TempDir& dir,
                             const std::vector<std::string>& extra = {}) {
    const Fetched asked = Curl(proxy_url, {url}, dir, 20000);
    if (asked.status != 302) return asked;
    const Fetched page = Curl(proxy_url, {HeaderOf(asked.headers, "Location")}, dir, 20000);
    const std::regex form("<form method=\"post\" action=\"([^\"]*)\">\r\n"
                          "<input type=\"hidden\" name=\"key\" value=\"([0-9a-f]+)\">");
    std::smatch m;
    if (!std::regex_search(page.body, m, form)) {
        ADD_FAILURE() << url << ": no confirmation form\n" << asked.headers << page.headers << page.body;
        return page;
    }
    std::vector<std::string> args{"--data-raw", "key=" + m[2].str()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(m[1].str());
    return Curl(proxy_url, args, dir, 20000);
}

} // namespace sievo::test

namespace sievo::test {

// The same with raw connections: `connect` opens a new browser connection (something with Send
// and ReadAll). Returns the raw reply of the posted form, or the first reply when there was no
// confirmation to pass.
template <typename Connect>
std::string ConfirmedLoadRaw(Connect connect, const std::string& url, int wait_ms = 10000) {
    auto ask = connect();
    if (!ask->Send("GET " + url + " HTTP/1.1\r\nHost: load\r\nConnection: close\r\n\r\n")) return "";
    const std::string asked = ask->ReadAll(wait_ms);
    std::smatch m;
    if (!std::regex_search(asked, m, std::regex("\r\nLocation: (http://([^/\r]+)[^\r]*)\r\n"))) return asked;
    auto show = connect();
    if (!show->Send("GET " + m[1].str() + " HTTP/1.1\r\nHost: " + m[2].str() +
                    "\r\nConnection: close\r\n\r\n"))
        return "";
    const std::string page = show->ReadAll(wait_ms);
    const std::regex form("<form method=\"post\" action=\"http://([^/\"]*)([^\"]*)\">\r\n"
                          "<input type=\"hidden\" name=\"key\" value=\"([0-9a-f]+)\">");
    if (!std::regex_search(page, m, form)) return page;
    const std::string body = "key=" + m[3].str();
    auto post = connect();
    if (!post->Send(
            "POST http://" + m[1].str() + m[2].str() + " HTTP/1.1\r\nHost: " + m[1].str() +
            "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body))
        return "";
    return post->ReadAll(wait_ms);
}

} // namespace sievo::test
