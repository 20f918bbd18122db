// "sievomat --make-ca": a new CA for decrypting tunnels, and how to make browsers trust it.
#pragma once

#include "transport/ssl_certs.h"

#include <cstdio>
#include <span>
#include <string>

namespace sievo {

constexpr const char* kCaName = "Sievomat Personal CA";

// Creates programDir/proxcert.pem (a new CA certificate with its key, mode 0600) and
// programDir/proxcert.crt (the certificate alone), and prints to out how to import the .crt into
// Chromium's and Firefox's certificate stores. An existing proxcert.pem is kept: browsers that
// trust it would otherwise stop working. Returns 1 when both files were written, 0 otherwise
// (the reason is printed to err).
[[nodiscard]] int MakeCa(const std::string& programDir, std::FILE* out, std::FILE* err);

// Writes the CA certificate of pc alone to path (mode 0644) unless the file holds it already.
// Returns 1 when the file holds it afterwards, 0 when pc is no CA or the write failed.
[[nodiscard]] int CaCrtEnsure(const ProxCert& pc, const std::string& path);

// The path of the CA certificate that browsers import (programDir/proxcert.crt) when that file
// exists, otherwise an empty text. The local pseudo-host serves this file.
std::string CaCertFile(const std::string& programDir);

// "--make-ca": MakeCa in the program folder. Exit code 0 done, 1 failed, 2 bad usage.
[[nodiscard]] int MakeCaTool(std::span<const std::string> args);

} // namespace sievo
