// URLs of the renderer layer: scene files, tiles, fonts.
//
// Promises:
// - `Url` splits a URL into scheme, authority, path, query and fragment as RFC 3986 does,
//   without validating more than it needs; any text is accepted (a text without a scheme is a
//   relative reference). The text is kept as given.
// - A local file path becomes part of a URL through `percentEncode` (keeping its slashes) and
//   comes back, decoded once, from `path()`.
// - `path()` is the path with its percent-escapes decoded (an escaped NUL stays escaped, so a
//   path never ends early); for a file URL it is the local file path.
// - `resolve` is RFC 3986 reference resolution with dot-segment removal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tangram {

class Url {
 public:
  Url() = default;
  explicit Url(const std::string& source);

  const std::string& string() const { return m_text; }
  bool isEmpty() const { return m_text.empty(); }
  bool isAbsolute() const { return m_scheme.present; }
  bool hasFileScheme() const;
  // http or https.
  bool hasHttpScheme() const;

  // Scheme in lower case, without the colon; empty for a relative reference.
  std::string scheme() const;
  // The authority (user information, host and port) as written.
  std::string netLocation() const { return part(m_authority); }
  std::string path() const;
  std::string query() const { return part(m_query); }
  std::string fragment() const { return part(m_fragment); }
  bool hasQuery() const { return m_query.present; }
  // Scheme, host and path only: what may appear in a log, where a key in the query or a
  // password in the authority must not.
  std::string withoutSecrets() const;

  static Url resolve(const Url& base, const Url& reference);
  // Decodes %XX escapes; a malformed escape and %00 stay as written.
  static std::string percentDecode(const std::string& text);
  // Escapes every byte but RFC 3986's unreserved characters, and but '/' when `keepSlashes`:
  // a query parameter's name or value, or a local path made part of a URL (where '#', '?',
  // '%' and ':' are the file name's own).
  static std::string percentEncode(const std::string& text, bool keepSlashes = false);

 private:
  struct tRange {
    bool present = false;
    size_t begin = 0;
    size_t length = 0;
  };
  std::string part(const tRange& range) const { return m_text.substr(range.begin, range.length); }

  std::string m_text;
  tRange m_scheme;
  tRange m_authority;
  tRange m_path;
  tRange m_query;
  tRange m_fragment;
};

// `content` holds the body on success; `error` is null on success, else a static text saying
// what failed (time-out, HTTP status, TLS, I/O).
struct UrlResponse {
  std::vector<char> content;
  const char* error = nullptr;
};

using UrlCallback = std::function<void(UrlResponse)>;
using UrlRequestHandle = uint64_t;

}  // namespace Tangram
