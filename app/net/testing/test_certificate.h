#pragma once

// A throw-away certificate for 127.0.0.1 made with the openssl command: self-signed, so the
// certificate itself is the authority a client must be told to trust.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::net::testing {

struct TlsIdentity {
  std::filesystem::path certificate;  // PEM, also the authority to trust
  std::filesystem::path private_key;  // PEM
};

// Writes cert.pem and key.pem into `folder`; none when openssl fails (its output in `log`).
std::optional<TlsIdentity> make_test_certificate(const std::filesystem::path& folder, std::string* log = nullptr);

}  // namespace quorvel::net::testing
