#include "transport/inline_assets.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/program_folder.h"

namespace sievo {

namespace {

// The html folder's file, or "" when it is missing or larger than max.
std::string HtmlFolderFile(const char* name, std::size_t max) {
    std::FILE* f = std::fopen((ProgramFolder() + "html/" + name).c_str(), "rb");
    if (!f) return {};
    std::string text(max + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text.size() > max ? std::string() : text;
}

} // namespace

std::string InlineStyle(const char* name) {
    const std::string css = HtmlFolderFile(name, kInlineAssetMax);
    if (css.empty() || css.find("</") != std::string::npos) return {};
    return "<style>\n" + css + "</style>\n";
}

std::string InlinePictureUrl(const char* name, const char* type) {
    const std::string picture = HtmlFolderFile(name, kInlineAssetMax);
    if (picture.empty()) return {};
    std::string encoded(4 * ((picture.size() + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(encoded.data()),
        reinterpret_cast<const unsigned char*>(picture.data()), static_cast<int>(picture.size()))));
    return std::string("data:") + type + ";base64," + encoded;
}

} // namespace sievo
