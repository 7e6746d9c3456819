// The renderer layer's URL client: fetches scene files, tiles and fonts.
//
// Promises:
// - `http` and `https` over libcurl, on `numberOfThreads` worker threads; redirects are
//   followed (http and https only). A connection not made within `connectionTimeoutMs`, or a
//   response not complete within `requestTimeoutMs`, fails; so does an HTTP status >= 400.
// - TLS: the peer's certificate and host name are always verified, against the system's
//   certificate store, or against the authorities in `caBundlePath` when it is set (tests
//   trust a throwaway authority that way). Verification cannot be switched off.
// - `file` URLs are read from disk by the same workers. Other schemes fail.
// - Every request added gets exactly one callback, on one of the client's worker threads,
//   unless it is cancelled: after `cancelRequest` returns, the request's callback never runs
//   (unless it ran already; from another thread, a callback under way is waited for). A
//   transfer under way stops promptly when cancelled.
// - The destructor cancels what is outstanding, waits for callbacks under way and joins its
//   threads; no callback runs after it returns. It must not run inside one of its callbacks.
// - Thread-safe. Logs failures through `logMsg` with the URL's scheme, host and path only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tangram/url.h"

namespace Tangram {

class UrlClient {
 public:
  struct Options {
    uint32_t numberOfThreads = 4;
    uint32_t connectionTimeoutMs = 3000;
    uint32_t requestTimeoutMs = 30000;
    // PEM file of the certificate authorities to trust instead of the system's; empty for
    // the system's store.
    std::string caBundlePath;
  };

  explicit UrlClient(Options options);
  ~UrlClient();
  UrlClient(const UrlClient&) = delete;
  UrlClient& operator=(const UrlClient&) = delete;

  // Never 0.
  UrlRequestHandle addRequest(const std::string& url, UrlCallback onComplete);
  // Unknown or finished handles are ignored.
  void cancelRequest(UrlRequestHandle handle);

 private:
  struct tImpl;
  std::unique_ptr<tImpl> m_impl;
};

}  // namespace Tangram
