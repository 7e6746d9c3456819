// A throwaway certificate authority for HTTPS tests, made in memory with OpenSSL at test
// time: nothing secret is kept in the tree, and every run has its own authority.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nTestMap {

struct tIssuedCertificate {
  std::string certificatePem;
  std::string keyPem;
};

class tTestCa {
 public:
  explicit tTestCa(const std::string& commonName = "Travonel test authority");
  ~tTestCa();
  tTestCa(const tTestCa&) = delete;
  tTestCa& operator=(const tTestCa&) = delete;

  // A server certificate for these host names and IP addresses, valid from now on for a day.
  tIssuedCertificate issue(const std::vector<std::string>& dnsNames,
                           const std::vector<std::string>& ipAddresses) const;
  // A certificate for the loopback server (127.0.0.1 and localhost).
  tIssuedCertificate issueForLoopback() const { return issue({"localhost"}, {"127.0.0.1"}); }
  const std::string& certificatePem() const { return m_certificatePem; }
  // Writes the authority's certificate, the file a client is told to trust.
  void writeCertificate(const std::filesystem::path& file) const;

 private:
  struct tKeys;
  std::unique_ptr<tKeys> m_keys;
  std::string m_certificatePem;
};

}  // namespace nTestMap
