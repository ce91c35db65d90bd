#include "net/testing/test_certificate.h"

#include <fstream>
#include <sstream>

#include "audio/testing/run_program.h"

namespace quorvel::net::testing {

std::optional<TlsIdentity> make_test_certificate(const std::filesystem::path& folder, std::string* log) {
  TlsIdentity id{folder / "cert.pem", folder / "key.pem"};
  const auto output = folder / "openssl.log";
  const bool ok = audio::testing::run_program(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", id.private_key.string(), "-out", id.certificate.string()},
      &output);
  if (log != nullptr) {
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    *log = text.str();
  }
  if (!ok || !std::filesystem::exists(id.certificate) || !std::filesystem::exists(id.private_key)) return std::nullopt;
  return id;
}

}  // namespace quorvel::net::testing
