# Writes a realistic HTML page of about SIZE bytes (awk -v SIZE=1048576 -f webfilter_page.awk):
# head with style sheets and scripts, navigation, articles with inline scripts, pictures,
# frames, tables and comments. The same page every time (fixed seed).
function words(n,    s, i) {
    s = ""
    for (i = 0; i < n; i++) s = s (i ? " " : "") w[int(rand() * nw)]
    return s
}
BEGIN {
    srand(7)
    nw = split("proxy filter page stream header browser server the of and a to in is script content " \
               "quick brown fox jumps over lazy dog network news weather sport market", w, " ")
    for (i = 0; i < nw; i++) w[i] = w[i + 1]
    out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>A realistic page</title>\n" \
          "<link rel=\"stylesheet\" href=\"/style.css\">\n<script src=\"/app.js\"></script>\n" \
          "<script async src=\"https://www.google-analytics.com/analytics.js\"></script>\n</head>\n<body>\n"
    printf "%s", out
    total = length(out)
    for (n = 0; total < SIZE - 200; n++) {
        s = "<div class=\"nav\"><ul>"
        for (i = 0; i < 6; i++) s = s "<li><a href=\"/section/" int(rand() * 1000) ".html\" onmouseover=\"hi(this)\">" words(2) "</a></li>"
        s = s "</ul></div>\n<article id=\"a" n "\">\n<h2>" words(5) "</h2>\n"
        for (i = 0; i < 3; i++) s = s "<p>" words(40 + int(rand() * 40)) "</p>\n"
        s = s "<img src=\"/img/" int(rand() * 500) ".png\" alt=\"" words(3) "\" width=\"300\">\n"
        s = s "<script type=\"text/javascript\">var t" n " = \"" words(4) "\"; document.write(t" n ");</script>\n"
        if (n % 3 == 0) s = s "<table><tr><td>" words(3) "</td><td>" int(rand() * 100000) "</td></tr></table>\n"
        if (n % 4 == 0) s = s "<!-- " words(6) " -->\n<SCRIPT async src=\"/ads/" n ".js\"></SCRIPT>\n"
        if (n % 5 == 0) s = s "<iframe src=\"/ad/" n ".html\" width=\"468\"></iframe>\n"
        if (n % 7 == 0) s = s "<blink>" words(3) "</blink> <marquee>" words(4) "</marquee>\n"
        s = s "</article>\n"
        printf "%s", s
        total += length(s)
    }
    printf "</body>\n</html>\n"
}
