// What the conformance data does not pin down but the program relies on: the
// host record, the error kinds, and robustness against bytes that are not UTF-8.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace nerova::net {
namespace {

// The default port 443 is dropped, so port_number is empty and origin holds only the scheme and
// host; https is a special scheme, so the path is a list of segments rather than opaque.
TEST(Url, ParsesTheVaultAddress) {
  const auto url = Url::parse("https://vault.nerova.group/passwords");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host_kind(), HostKind::Domain);
  EXPECT_EQ(url->hostname(), "vault.nerova.group");
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->pathname(), "/passwords");
  EXPECT_EQ(url->origin(), "https://vault.nerova.group");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

// One table row: the input to parse, the host kind it should record, and the serialised hostname
// it should produce.
struct HostCase {
  std::string_view input;
  HostKind kind;
  std::string_view hostname;
};
// googletest calls this through argument-dependent lookup to label a failing parameter by its
// input alone.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input));
}

class UrlHostKind : public testing::TestWithParam<HostCase> {};

TEST_P(UrlHostKind, RecordsTheKindOfHost) {
  const HostCase& c = GetParam();
  const auto url = Url::parse(c.input);
  ASSERT_TRUE(url.has_value()) << c.input;
  EXPECT_EQ(url->host_kind(), c.kind) << c.input;
  EXPECT_EQ(url->hostname(), c.hostname) << c.input;
}

// The rows show a domain being lower-cased, the hex shorthand "0x7f.1" widened to dotted form (the
// final 1 fills the low three bytes), brackets kept around IPv6, an opaque host for a non-special
// scheme, an empty host for file, and a non-ASCII domain turned into an "xn--" label.
INSTANTIATE_TEST_SUITE_P(Kinds, UrlHostKind,
                         testing::Values(HostCase{"https://LOGIN.microsoftonline.com/x",
                                                  HostKind::Domain, "login.microsoftonline.com"},
                                         HostCase{"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
                                         HostCase{"http://[::1]:8080/", HostKind::Ipv6, "[::1]"},
                                         HostCase{"nerova-app://local/index.html", HostKind::Opaque,
                                                  "local"},
                                         HostCase{"file:///tmp/x", HostKind::Empty, ""},
                                         HostCase{"https://b\xC3\xBC"
                                                  "cher.example/",
                                                  HostKind::Domain, "xn--bcher-kva.example"}));

// In "192.168.257" the last part 257 fills the low 16 bits, giving the bytes 192, 168, 1, 1 and so
// 0xC0A80101. host_record is a variant that holds either a uint32 or an Ipv6Address.
TEST(Url, HostRecordHoldsTheNumericAddresses) {
  const auto v4 = Url::parse("http://192.168.257/");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(std::get<std::uint32_t>(*v4->host_record()), 0xC0A80101u);

  const auto v6 = Url::parse("http://[2001:db8::ff00:42:8329]/");
  ASSERT_TRUE(v6.has_value());
  const Ipv6Address want{{0x2001, 0x0db8, 0, 0, 0, 0xff00, 0x0042, 0x8329}};
  EXPECT_EQ(std::get<Ipv6Address>(*v6->host_record()), want);
  // The run of zeros is written back as "::", so the serialised form matches the input.
  EXPECT_EQ(serialize_host(*v6->host_record()), "[2001:db8::ff00:42:8329]");
}

// A port equal to the scheme's default is dropped, while any other port is kept and also shows up
// in host() as "a.test:8443".
TEST(Url, PortIsKeptOnlyWhenNotTheDefault) {
  EXPECT_EQ(Url::parse("https://a.test:443/")->port_number(), std::nullopt);
  EXPECT_EQ(Url::parse("https://a.test:8443/")->port_number(), 8443);
  EXPECT_EQ(Url::parse("https://a.test:8443/")->host(), "a.test:8443");
}

struct ErrorCase {
  std::string_view input;
  UrlError error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input));
}

class UrlFailure : public testing::TestWithParam<ErrorCase> {};

// Besides the error kind, to_string must give non-empty text, because the conformance test prints
// that text.
TEST_P(UrlFailure, NamesTheReason) {
  const auto url = Url::parse(GetParam().input);
  ASSERT_FALSE(url.has_value()) << GetParam().input;
  EXPECT_EQ(url.error(), GetParam().error) << GetParam().input;
  EXPECT_FALSE(to_string(url.error()).empty());
}

INSTANTIATE_TEST_SUITE_P(Errors, UrlFailure,
                         testing::Values(ErrorCase{"/passwords", UrlError::MissingScheme},
                                         ErrorCase{"", UrlError::MissingScheme},
                                         ErrorCase{"https://", UrlError::InvalidHost},
                                         ErrorCase{"https://a b/", UrlError::InvalidHost},
                                         ErrorCase{"https://[::1/", UrlError::InvalidHost},
                                         ErrorCase{"https://a.test:65536/", UrlError::InvalidPort},
                                         ErrorCase{"https://a.test:8o/", UrlError::InvalidPort}));

TEST(Url, ResolvesAgainstABase) {
  const auto base = Url::parse("https://vault.nerova.group/passwords/list?x=1#top");
  ASSERT_TRUE(base.has_value());
  const auto url = Url::parse("../settings?y", &*base);
  ASSERT_TRUE(url.has_value());
  // Against /passwords/list, the last segment is dropped, ".." removes "passwords", and then
  // "settings" is added, giving /settings; the base's query and fragment are not carried over.
  EXPECT_EQ(url->href(), "https://vault.nerova.group/settings?y");
  // A fragment alone keeps the base path and query and replaces only the fragment.
  EXPECT_EQ(Url::parse("#frag", &*base)->href(),
            "https://vault.nerova.group/passwords/list?x=1#frag");
}

// Pages and servers hand us arbitrary bytes: each invalid sequence must become
// U+FFFD (percent-encoded where the component asks for it), never a crash.
struct BytesCase {
  std::string_view input;
  // The empty string cannot be a real href, so it marks the rows that must fail.
  std::string_view href;  // empty: must fail
};
void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input));
}

class UrlInvalidUtf8 : public testing::TestWithParam<BytesCase> {};

TEST_P(UrlInvalidUtf8, IsReadAsReplacementCharacters) {
  const BytesCase& c = GetParam();
  const auto url = Url::parse(c.input);
  if (c.href.empty()) {
    EXPECT_FALSE(url.has_value());
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
}

// In the "x:" row, three replacement escapes are expected for three bytes, so each byte of that
// sequence becomes its own replacement character.
INSTANTIATE_TEST_SUITE_P(
    Bytes, UrlInvalidUtf8,
    testing::Values(BytesCase{"https://a.test/\xFF", "https://a.test/%EF%BF%BD"},
                    BytesCase{"https://a.test/?q=\xC3", "https://a.test/?q=%EF%BF%BD"},
                    BytesCase{"https://a.test/#\xE2\x82", "https://a.test/#%EF%BF%BD"},
                    BytesCase{"https://us\x80r@a.test/", "https://us%EF%BF%BDr@a.test/"},
                    BytesCase{"x:\xED\xA0\x80", "x:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                    BytesCase{"https://a\xFF.test/", ""},  // U+FFFD is not allowed in a domain
                    BytesCase{"https://a%FF.test/", ""},  // nor when it comes from a percent escape
                    BytesCase{"\xF0\x9F", ""},            // no scheme
                    BytesCase{"https://[\xFF]/", ""}));

// Names already in Punycode are kept as typed even when a label does not
// decode to a valid one (browsers agree); Unicode names that break the IDNA
// rules are refused.
struct IdnaCase {
  std::string_view input;
  std::string_view hostname;  // empty: must fail
};
void PrintTo(const IdnaCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input));
}

class UrlIdna : public testing::TestWithParam<IdnaCase> {};

// An empty expected hostname means parsing must fail.
TEST_P(UrlIdna, ConvertsOrRefusesTheName) {
  const IdnaCase& c = GetParam();
  const auto url = Url::parse(c.input);
  if (c.hostname.empty()) {
    EXPECT_FALSE(url.has_value()) << c.input;
  } else {
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
  }
}

// Punycode labels are lower-cased but kept as written, even "xn--a". The last row expects mapping
// to reduce a non-ASCII name to the plain ASCII "go.com".
INSTANTIATE_TEST_SUITE_P(
    Names, UrlIdna,
    testing::Values(IdnaCase{"https://XN--A-ECP.ru/", "xn--a-ecp.ru"},
                    IdnaCase{"https://xn--a.xn--nxa/", "xn--a.xn--nxa"},
                    IdnaCase{"https://xn--ls8h.example/", "xn--ls8h.example"},
                    IdnaCase{"https://a\xE2\x92\x88.ru/", ""},  // U+2488 is disallowed
                    IdnaCase{"https://1\xD7\x90.example/",
                             ""},  // bidi: a right-to-left label starts with a digit
                    IdnaCase{"https://a\xE2\x80\x8D"
                             "b.example/",
                             ""},  // ZWJ outside a joining context
                    IdnaCase{"https://\xEF\xBC\xA7\xEF\xBC\xAF.com/", "go.com"}));

TEST(Url, SurvivesAnEmbeddedNul) {
  // The explicit length of 18 keeps the NUL and the "y" after it; building the string from the
  // literal alone would stop at the NUL.
  const std::string input("https://a.test/x\0y", 18);
  const auto url = Url::parse(input);
  ASSERT_TRUE(url.has_value());
  // The NUL is kept in the path and percent-encoded as %00, not treated as the end of the input.
  EXPECT_EQ(url->pathname(), "/x%00y");
}

}  // namespace
}  // namespace nerova::net
