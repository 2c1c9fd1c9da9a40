// Host names to ASCII as the URL Standard's "domain to ASCII" does it (the
// lenient form, no beStrict): UTS #46 ToASCII through the system's ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquin::net {

// domain_to_ascii: the ASCII form of a domain given as UTF-8 (ill-formed
// bytes count as U+FFFD, which no host may hold). An all-ASCII domain is
// only lower-cased, whatever its "xn--" labels hold; any other goes through
// UTS #46 with CheckHyphens false, CheckBidi true, CheckJoiners true,
// UseSTD3ASCIIRules false, Transitional_Processing false, VerifyDnsLength
// false and IgnoreInvalidPunycode false. nullopt when that reports an error
// or leaves nothing. Forbidden code points are the caller's to check.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velquin::net
