#include "tangram/url.h"

#include <cctype>

namespace Tangram {

namespace {

bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsLower(const std::string& text, const char* lower) {
  size_t i = 0;
  for (; lower[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return i == text.size();
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
      input = input.size() == 3 ? std::string("/") : input.substr(3);
      const size_t slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const size_t next = input.find('/', 1);
      const size_t take = next == std::string::npos ? input.size() : next;
      output.append(input, 0, take);
      input.erase(0, take);
    }
  }
  return output;
}

}  // namespace

Url::Url(const std::string& source) : m_text(source) {
  // RFC 3986, appendix B: ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  const size_t n = m_text.size();
  size_t pos = 0;
  const size_t schemeEnd = m_text.find_first_of(":/?#");
  if (schemeEnd != std::string::npos && schemeEnd > 0 && m_text[schemeEnd] == ':' &&
      isSchemeStart(m_text[0])) {
    bool valid = true;
    for (size_t i = 1; i < schemeEnd; ++i) valid = valid && isSchemeChar(m_text[i]);
    if (valid) {
      m_scheme = {true, 0, schemeEnd};
      pos = schemeEnd + 1;
    }
  }
  if (m_text.compare(pos, 2, "//") == 0) {
    const size_t begin = pos + 2;
    size_t end = m_text.find_first_of("/?#", begin);
    if (end == std::string::npos) end = n;
    m_authority = {true, begin, end - begin};
    pos = end;
  }
  size_t pathEnd = m_text.find_first_of("?#", pos);
  if (pathEnd == std::string::npos) pathEnd = n;
  m_path = {true, pos, pathEnd - pos};
  pos = pathEnd;
  if (pos < n && m_text[pos] == '?') {
    size_t end = m_text.find('#', pos + 1);
    if (end == std::string::npos) end = n;
    m_query = {true, pos + 1, end - pos - 1};
    pos = end;
  }
  if (pos < n && m_text[pos] == '#') m_fragment = {true, pos + 1, n - pos - 1};
}

std::string Url::scheme() const {
  std::string lower = part(m_scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool Url::hasFileScheme() const { return equalsLower(part(m_scheme), "file"); }

bool Url::hasHttpScheme() const {
  const std::string s = part(m_scheme);
  return equalsLower(s, "http") || equalsLower(s, "https");
}

std::string Url::path() const { return percentDecode(part(m_path)); }

std::string Url::withoutSecrets() const {
  std::string out;
  if (m_scheme.present) out = scheme() + ":";
  if (m_authority.present) {
    const std::string authority = netLocation();
    const size_t at = authority.rfind('@');
    out += "//" + (at == std::string::npos ? authority : authority.substr(at + 1));
  }
  return out + part(m_path);
}

std::string Url::percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      const int value = high * 16 + low;
      if (high >= 0 && low >= 0 && value != 0) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string Url::percentEncode(const std::string& text, bool keepSlashes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlashes && c == '/')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

Url Url::resolve(const Url& base, const Url& reference) {
  // RFC 3986, 5.2.2, on the raw (still escaped) components.
  auto raw = [](const Url& url, const tRange& range) { return url.part(range); };
  std::string scheme, authority, path, query, fragment;
  bool hasAuthority = false, hasQuery = false;
  if (reference.m_scheme.present) {
    scheme = raw(reference, reference.m_scheme);
    hasAuthority = reference.m_authority.present;
    authority = raw(reference, reference.m_authority);
    path = removeDotSegments(raw(reference, reference.m_path));
    hasQuery = reference.m_query.present;
    query = raw(reference, reference.m_query);
  } else {
    scheme = raw(base, base.m_scheme);
    if (reference.m_authority.present) {
      hasAuthority = true;
      authority = raw(reference, reference.m_authority);
      path = removeDotSegments(raw(reference, reference.m_path));
      hasQuery = reference.m_query.present;
      query = raw(reference, reference.m_query);
    } else {
      hasAuthority = base.m_authority.present;
      authority = raw(base, base.m_authority);
      const std::string refPath = raw(reference, reference.m_path);
      if (refPath.empty()) {
        path = raw(base, base.m_path);
        hasQuery = reference.m_query.present || base.m_query.present;
        query = reference.m_query.present ? raw(reference, reference.m_query) : raw(base, base.m_query);
      } else {
        if (refPath[0] == '/') {
          path = removeDotSegments(refPath);
        } else {
          const std::string basePath = raw(base, base.m_path);
          std::string merged;
          if (base.m_authority.present && basePath.empty()) {
            merged = "/" + refPath;
          } else {
            const size_t slash = basePath.rfind('/');
            merged = (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + refPath;
          }
          path = removeDotSegments(merged);
        }
        hasQuery = reference.m_query.present;
        query = raw(reference, reference.m_query);
      }
    }
  }
  std::string text;
  if (!scheme.empty()) text = scheme + ":";
  if (hasAuthority) text += "//" + authority;
  text += path;
  if (hasQuery) text += "?" + query;
  if (reference.m_fragment.present) text += "#" + raw(reference, reference.m_fragment);
  return Url(text);
}

}  // namespace Tangram
