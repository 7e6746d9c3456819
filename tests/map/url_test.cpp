#include "tangram/url.h"

#include <gtest/gtest.h>

namespace {

using Tangram::Url;

struct tPartsCase {
  const char* text;
  const char* scheme;
  const char* netLocation;
  const char* path;
  const char* query;
  const char* fragment;
  bool file;
  bool http;
};

const tPartsCase kPartsCases[] = {
    {"https://tiles.example.org/v1/12/2176/1290.pbf?api_key=k%20y#top", "https", "tiles.example.org",
     "/v1/12/2176/1290.pbf", "api_key=k%20y", "top", false, true},
    {"HTTP://Host:8080", "http", "Host:8080", "", "", "", false, true},
    {"file:///home/pilot/maps/refill-zinc.yaml", "file", "", "/home/pilot/maps/refill-zinc.yaml", "", "", true,
     false},
    {"file://localhost/tmp/a%20b/c.mbtiles", "file", "localhost", "/tmp/a b/c.mbtiles", "", "", true, false},
    {"FILE:///x", "file", "", "/x", "", "", true, false},
    {"fonts/NotoSans-Regular.ttf", "", "", "fonts/NotoSans-Regular.ttf", "", "", false, false},
    {"../up?q", "", "", "../up", "q", "", false, false},
    {"//cdn.example.org/a", "", "cdn.example.org", "/a", "", "", false, false},
    {"", "", "", "", "", "", false, false},
    {"1abc:def", "", "", "1abc:def", "", "", false, false},  // not a scheme: starts with a digit
    {"ftp://h/p", "ftp", "h", "/p", "", "", false, false},
    {"data:text/plain,hi", "data", "", "text/plain,hi", "", "", false, false},
};

TEST(Url, SplitsIntoParts) {
  for (const auto& c : kPartsCases) {
    SCOPED_TRACE(c.text);
    const Url url(c.text);
    EXPECT_EQ(url.string(), c.text);
    EXPECT_EQ(url.isEmpty(), std::string(c.text).empty());
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.isAbsolute(), std::string(c.scheme) != "");
    EXPECT_EQ(url.netLocation(), c.netLocation);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
    EXPECT_EQ(url.hasFileScheme(), c.file);
    EXPECT_EQ(url.hasHttpScheme(), c.http);
  }
  EXPECT_TRUE(Url().isEmpty());
}

TEST(Url, PercentDecoding) {
  const std::pair<const char*, const char*> kCases[] = {
      {"a%20b", "a b"},     {"%41%42%43", "ABC"}, {"%e2%82%ac", "\xe2\x82\xac"},
      {"100%", "100%"},     {"%4", "%4"},          {"%zz", "%zz"},
      {"x%00y", "x%00y"},  // a NUL would cut a file path short
      {"%2F", "/"},
  };
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Url::percentDecode(in), out);
  }
}

// RFC 3986, 5.4, plus what the canvas and the scene loader rely on.
TEST(Url, ResolvesReferences) {
  const char* const kBase = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> kCases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other/x/../y", "https://other/y"},
  };
  for (const auto& [reference, expected] : kCases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(Url::resolve(Url(kBase), Url(reference)).string(), expected);
  }
}

TEST(Url, ResolvesFilePaths) {
  EXPECT_EQ(Url::resolve(Url("file:///"), Url("file:///opt/travonel/tangram/refill-zinc.yaml")).string(),
            "file:///opt/travonel/tangram/refill-zinc.yaml");
  const Url scene("file:///opt/travonel/tangram/refill-zinc.yaml");
  EXPECT_EQ(Url::resolve(scene, Url("island.mbtiles")).path(), "/opt/travonel/tangram/island.mbtiles");
  EXPECT_EQ(Url::resolve(scene, Url("../fonts/a%20b.ttf")).path(), "/opt/travonel/fonts/a b.ttf");
  EXPECT_EQ(Url::resolve(Url("file://host"), Url("x")).string(), "file://host/x");
  EXPECT_EQ(Url::resolve(Url(), Url("x/y")).string(), "x/y");
}

// A local path made part of a URL keeps '#', '?', '%' and ':' as its own, and comes back whole.
TEST(Url, LocalPathsRoundTrip) {
  struct tCase {
    const char* path;
    const char* encoded;
  };
  const tCase kCases[] = {
      {"/opt/app#1/tangram/refill-zinc.yaml", "/opt/app%231/tangram/refill-zinc.yaml"},
      {"/maps/map?x=1.mbtiles", "/maps/map%3Fx%3D1.mbtiles"},
      {"/maps/map%20a.mbtiles", "/maps/map%2520a.mbtiles"},
      {"/maps/two words/a:b.mbtiles", "/maps/two%20words/a%3Ab.mbtiles"},
      {"/maps/caf\xC3\xA9-~_.mbtiles", "/maps/caf%C3%A9-~_.mbtiles"},
  };
  const Url scene("file:///opt/scene%23dir/s.yaml");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Url::percentEncode(c.path, true), c.encoded);
    const Url url(std::string("file://") + Url::percentEncode(c.path, true));
    EXPECT_EQ(url.path(), c.path);
    EXPECT_FALSE(url.hasQuery());
    EXPECT_EQ(url.fragment(), "");
    // Relative to a scene: the file beside it, the name unchanged.
    const std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
    EXPECT_EQ(Url::resolve(scene, Url(Url::percentEncode(name, true))).path(), "/opt/scene#dir/" + name);
  }
  EXPECT_EQ(Url::percentEncode("a/b c&d=e"), "a%2Fb%20c%26d%3De");  // a query parameter keeps no slash
}

TEST(Url, WithoutSecretsDropsQueryAndUserInfo) {
  EXPECT_EQ(Url("https://user:pw@tiles.example.org:8443/v1/1/2/3.pbf?api_key=SECRET#f").withoutSecrets(),
            "https://tiles.example.org:8443/v1/1/2/3.pbf");
  EXPECT_EQ(Url("file:///a/b?x").withoutSecrets(), "file:///a/b");
}

}  // namespace
