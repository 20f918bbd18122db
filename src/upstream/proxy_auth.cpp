/*
 * Holds one proxy credential in memory together with the store key that stands for it, and moves
 * both between configuration text, the login dialog, the protected store and the request header. A
 * new credential passes through SetProxyCredential, which writes the store before it changes
 * memory. The two strings share g_lock, which is not held across calls into the store, so file
 * access does not delay a thread that builds a header.
 */
#include "upstream/proxy_auth.h"

#include <openssl/crypto.h>

#include <mutex>

#include "upstream/base64.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

namespace sievo {

namespace {

std::mutex g_lock;
std::string g_credential; // header form; empty: none
std::string g_reference;  // store key; empty: none

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace

bool HasProxyCredential() {
    std::lock_guard<std::mutex> hold(g_lock);
    return !g_credential.empty();
}

void ProxyCredentialClear() {
    std::lock_guard<std::mutex> hold(g_lock);
    Wipe(g_credential);
    g_reference.clear();
}

// Decoding serves only to check the text, so the decoded login is wiped at once. Either failure
// returns before the strings are touched, leaving an earlier credential and its key in force.
int SetProxyCredential(std::string_view header_form, std::string* why) {
    std::string decoded;
    int ok = Base64Decode(header_form, &decoded);
    Wipe(decoded);
    if (!ok || header_form.empty()) {
        *why = "The proxy credential is not Base64 text";
        return 0;
    }
    std::string key;
    if (!ProxyAuthStorePut(header_form, &key, why)) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    Wipe(g_credential);
    g_credential.assign(header_form);
    g_reference = std::move(key);
    return 1;
}

int SetProxyLogin(std::string_view user, std::string_view password, std::string* why) {
    std::string plain;
    plain.append(user.substr(0, ProxyLoginPartMax));
    plain += ':';
    plain.append(password.substr(0, ProxyLoginPartMax));
    std::string encoded = Base64Encode(plain);
    Wipe(plain);
    int r = SetProxyCredential(encoded, why);
    Wipe(encoded);
    return r;
}

int ProxyLogin(std::string* user, std::string* password) {
    std::string decoded;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_credential.empty() || !Base64Decode(g_credential, &decoded)) return 0;
    }
    // Splitting at the first colon lets a password hold colons: "ann:x:y" gives "ann" and "x:y".
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        Wipe(decoded);
        return 0;
    }
    user->assign(decoded, 0, colon);
    password->assign(decoded, colon + 1);
    Wipe(decoded);
    return 1;
}

std::string ProxyCredentialReference() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_reference;
}

int TakeProxyAuthReference(std::string_view text, std::string* why, bool* moved) {
    *moved = false;
    // An empty text changes nothing and reports whether a credential is already held.
    if (text.empty()) return HasProxyCredential() ? 1 : 0;
    if (IsProxyAuthKey(text)) {
        std::string credential;
        int r = ProxyAuthStoreGet(text, &credential, why);
        if (r == 0 && why->empty())
            *why = "Proxy credential " + std::string(text) + " is not in " + ProxyAuthStorePath();
        std::lock_guard<std::mutex> hold(g_lock);
        // The old credential goes even when the lookup failed, so it is not sent while the
        // reference names another key.
        Wipe(g_credential);
        if (r > 0) g_credential = std::move(credential);
        Wipe(credential);
        g_reference.assign(text);
        return r > 0 ? 1 : 0;
    }
    if (!SetProxyCredential(text, why)) {
        if (why->empty()) *why = "ProxyAuth holds neither a credential nor a store key; it was ignored";
        return 0;
    }
    *moved = true;
    return 1;
}

bool ProxyAuthHeaderValue(std::string* value) {
    if (!(ProxyOptions() & ProxyOption::ProxyAuth)) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_credential.empty()) return false;
    *value = "Basic " + g_credential;
    return true;
}

} // namespace sievo
