/*
 * Turns one comparison of a display filter into a test and runs it on tree items. ItemTest::Make
 * picks a Kind from the field's type, the relation and the literal's spelling, and stores the
 * literal in the member that this Kind reads; a literal that does not fit ends in NULL and a
 * message. Test switches on the same Kind and reads the item's value in the matching form. Numbers
 * and strings pass a three-way comparison to Order, while contains and matches go to TestText. The
 * two halves must agree: a type that Make gives a Kind must be readable in that branch of Test.
 */
#include "host/filter/item_test.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/lib/proto_text.h"

namespace host {

namespace {

bool IsIntegerType(int type) {
  switch (type) {
    case FT_UINT8: case FT_UINT16: case FT_UINT24: case FT_UINT32:
    case FT_UINT64: case FT_INT8: case FT_INT16: case FT_INT24:
    case FT_INT32: case FT_INT64: case FT_FRAMENUM:
      return true;
    default:
      return false;
  }
}

// Decides whether a number is read from value.i or value.u. FT_FRAMENUM is an integer type but not
// a signed one, so it is read from value.u.
bool IsSignedType(int type) {
  return type == FT_INT8 || type == FT_INT16 || type == FT_INT24 ||
         type == FT_INT32 || type == FT_INT64;
}

bool IsStringType(int type) {
  return type == FT_STRING || type == FT_STRINGZ || type == FT_UINT_STRING;
}

// Decimal or 0x hex integers of up to 64 bits and a sign; anything else
// that strtod reads whole is a real.
bool ParseNumber(const std::string& text, bool* is_integer, __int128* integer,
                 double* real) {
  if (text.empty()) return false;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') at = 1;
  int base = 10;
  if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  uint64_t magnitude = 0;
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  // from_chars takes no sign for an unsigned type, so "--5" fails here. A magnitude past 64 bits
  // fails too: 18446744073709551616 goes on to strtod and becomes a real.
  auto parsed = std::from_chars(begin, end, magnitude, base);
  if (begin != end && parsed.ec == std::errc() && parsed.ptr == end) {
    *is_integer = true;
    *integer = negative ? -static_cast<__int128>(magnitude) : magnitude;
    return true;
  }
  // Keeps out the other spellings strtod knows, such as nan, inf and hex floats, so *real is never
  // NaN.
  if (base == 16 || text.find_first_not_of("0123456789.eE+-") !=
                        std::string::npos) {
    return false;
  }
  char* stop = nullptr;
  errno = 0;
  *real = std::strtod(text.c_str(), &stop);
  // errno refuses a number out of range, such as 1e999; the stop check refuses a leftover, as in
  // 1.2.3.
  if (errno != 0 || stop != text.c_str() + text.size()) return false;
  *is_integer = false;
  return true;
}

// An enum value's name as a schema spells it: FAULT, ENGINE_TEMP.
bool IsName(const std::string& text) {
  // With a leading digit refused, a mistyped number such as 12ab is reported instead of passing
  // for a name.
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Six pairs of hex digits and five separators make 17 characters, with pair i at i * 3. The first
// separator binds the others, so a mix of ':' and '-' fails. Some bytes may already be written
// when this returns false.
bool ParseMac(const std::string& text, uint8_t* bytes) {
  if (text.size() != 17) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  for (int i = 0; i < 6; ++i) {
    const char* digits = text.data() + i * 3;
    if (i < 5 && digits[2] != separator) return false;
    auto parsed = std::from_chars(digits, digits + 2, bytes[i], 16);
    if (parsed.ec != std::errc() || parsed.ptr != digits + 2) return false;
  }
  return true;
}

// Whether the first bits bits of a and b agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // For 128 bits whole is 16, and going on would read past the end of Address::bytes.
  if (rest == 0) return true;
  // 12 bits give whole 1 and rest 4, so the mask is 0xf0: the upper half of the second byte still
  // counts.
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

template <typename T>
int Compare(T a, T b) {
  // When neither is less the result is 0, which would make NaN equal to everything; Test deals
  // with NaN before it calls this.
  return a < b ? -1 : b < a ? 1 : 0;
}

// 128 bits hold signed and unsigned 64-bit values alike, so -1 and 18446744073709551615 stay
// apart. A boolean becomes 0 or 1, so that a stored 4 equals True.
__int128 IntegerOf(const proto_node* item) {
  const int type = item->hfinfo->type;
  if (type == FT_BOOLEAN) return item->value.u != 0 ? 1 : 0;
  if (IsSignedType(type)) return item->value.i;
  return item->value.u;
}

// Integer items come here when the literal was read as a real, as in port < 5.5. The cast may
// round values above 2^53.
double RealOf(const proto_node* item) {
  const int type = item->hfinfo->type;
  if (type == FT_FLOAT || type == FT_DOUBLE) return item->value.d;
  return static_cast<double>(IntegerOf(item));
}

// The value text of an enum item is "N ( NAME )".
bool HasEnumName(const proto_node* item, const std::string& name) {
  const char* text = item->value_text;
  if (text == nullptr) return false;
  char number[24];
  char* end = IsSignedType(item->hfinfo->type)
                  ? std::to_chars(number, number + sizeof number,
                                  item->value.i).ptr
                  : std::to_chars(number, number + sizeof number,
                                  item->value.u).ptr;
  // For the value 5 and the name FAULT the text must be "5 ( FAULT )", 1 + 3 + 5 + 2 = 11
  // characters. Comparing the length first keeps the memcmp calls inside the text.
  const size_t digits = static_cast<size_t>(end - number);
  const size_t length = std::strlen(text);
  return length == digits + 3 + name.size() + 2 &&
         std::memcmp(text, number, digits) == 0 &&
         std::memcmp(text + digits, " ( ", 3) == 0 &&
         std::memcmp(text + digits + 3, name.data(), name.size()) == 0 &&
         std::memcmp(text + length - 2, " )", 2) == 0;
}

bool ItemAddress(const proto_node* item, Address::Family family,
                 Address* address) {
  if (item->hfinfo->type == FT_IPv4) {
    const auto value = static_cast<guint32>(item->value.u);
    address->family = Address::kIpv4;
    std::memcpy(address->bytes, &value, 4);  // network order, as read
    return family == Address::kIpv4;
  }
  if (item->str == nullptr) return false;
  return ParseAddress(std::string(item->str, item->str_len), address) &&
         address->family == family &&
         address->prefix_bits == address->size() * 8;
}

std::string NotAValue(const header_field_info* hf, const Token& value) {
  return "\"" + value.text + "\" is not a value of " + hf->abbrev + " (" +
         FieldTypeName(hf->type) + ")";
}

}  // namespace

// Tries MAC, IPv4 and IPv6 in turn on the part before the slash. After false, *address is not to
// be used: a bad prefix is noticed when family and bytes are already set.
bool ParseAddress(const std::string& text, Address* address) {
  *address = Address();
  const size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  if (ParseMac(host, address->bytes)) {
    address->family = Address::kMac;
  } else if (inet_pton(AF_INET, host.c_str(), address->bytes) == 1) {
    address->family = Address::kIpv4;
  } else if (inet_pton(AF_INET6, host.c_str(), address->bytes) == 1) {
    address->family = Address::kIpv6;
  } else {
    return false;
  }
  const int bits = address->size() * 8;
  address->prefix_bits = bits;
  if (slash == std::string::npos) return true;
  if (address->family == Address::kMac) return false;
  const char* begin = text.data() + slash + 1;
  const char* end = text.data() + text.size();
  int prefix = -1;
  auto parsed = std::from_chars(begin, end, prefix);
  if (begin == end || parsed.ec != std::errc() || parsed.ptr != end ||
      prefix < 0 || prefix > bits) {
    return false;
  }
  address->prefix_bits = prefix;
  return true;
}

// The order of the branches matters. contains and matches are settled before the value types, so a
// field such as FT_BYTES, which ends in "cannot be compared" for ==, still gets a text search.
std::unique_ptr<ItemTest> ItemTest::Make(const header_field_info* hf,
                                         Relation relation, const Token& value,
                                         std::string* error) {
  std::unique_ptr<ItemTest> test(new ItemTest);
  test->relation_ = relation;
  const int type = hf->type;
  bool made;
  if (type == FT_NONE || type == FT_PROTOCOL) {
    *error = std::string(hf->abbrev) + " has no value to compare";
    made = false;
  } else if (relation == Relation::kContains ||
             relation == Relation::kMatches) {
    made = test->ReadSearch(IsStringType(type), value.text, error);
  } else if (IsIntegerType(type) || type == FT_BOOLEAN || type == FT_FLOAT ||
             type == FT_DOUBLE) {
    made = test->ReadNumber(type, value.text);
    if (!made) *error = NotAValue(hf, value);
  } else if (IsStringType(type)) {
    // An unquoted address compares as one: ipv6.src == 2001:db8::/32.
    if (value.kind == Token::kWord &&
        ParseAddress(value.text, &test->address_)) {
      test->kind_ = Kind::kAddress;
    } else {
      test->kind_ = Kind::kString;
      test->text_ = value.text;
    }
    made = true;
  } else if (type == FT_IPv4) {
    made = ParseAddress(value.text, &test->address_) &&
           test->address_.family == Address::kIpv4;
    test->kind_ = Kind::kAddress;
    if (!made) *error = NotAValue(hf, value);
  } else {
    *error = std::string(hf->abbrev) + " (" + FieldTypeName(type) +
             ") cannot be compared";
    made = false;
  }
  if (!made) return nullptr;
  return test;
}

// Compiles the expression once, so that Test can use it for item after item. String fields are
// searched in their own bytes, other types in the text from ItemShow.
bool ItemTest::ReadSearch(bool string_field, const std::string& pattern,
                          std::string* error) {
  kind_ = string_field ? Kind::kString : Kind::kText;
  text_ = pattern;
  if (relation_ != Relation::kMatches) return true;
  GError* failure = nullptr;
  regex_.reset(g_regex_new(pattern.c_str(), static_cast<GRegexCompileFlags>(0),
                           static_cast<GRegexMatchFlags>(0), &failure));
  if (regex_ != nullptr) return true;
  *error = std::string("invalid regular expression: ") +
           (failure != nullptr ? failure->message : "");
  // The message has been copied into *error by now, so the GError can be freed.
  g_clear_error(&failure);
  return false;
}

// Sets kind_ along with the literal it needs. A boolean field also takes numbers, but as IntegerOf
// gives 0 or 1, a comparison == 2 holds for no item.
bool ItemTest::ReadNumber(int type, const std::string& text) {
  if (type == FT_BOOLEAN && (text == "True" || text == "true" ||
                             text == "False" || text == "false")) {
    kind_ = Kind::kInteger;
    integer_ = text[0] == 'T' || text[0] == 't';
    return true;
  }
  bool is_integer = false;
  if (ParseNumber(text, &is_integer, &integer_, &real_)) {
    const bool real_field = type == FT_FLOAT || type == FT_DOUBLE;
    // A float field compares as a real even for the literal 5, which is converted below. An
    // integer field does so only for literals read as reals, such as 5.5 or 1e3.
    kind_ = is_integer && !real_field ? Kind::kInteger : Kind::kReal;
    if (is_integer && real_field) real_ = static_cast<double>(integer_);
    return true;
  }
  // An enum by its name: only equality means something.
  const bool equality = relation_ == Relation::kEqual ||
                        relation_ == Relation::kNotEqual ||
                        relation_ == Relation::kSomeNotEqual;
  // Whether the field is an enum is not checked: each integer type takes a name here, and
  // HasEnumName decides item by item. An ordering such as < FAULT is refused.
  if (IsIntegerType(type) && equality && IsName(text)) {
    kind_ = Kind::kEnumName;
    text_ = text;
    return true;
  }
  return false;
}

// Turns a three-way result into the relation's answer. With items 80 and 443 and the literal 80,
// kNotEqual is true on 80, which the caller's negation over all items makes false; kSomeNotEqual
// is true on 443.
bool ItemTest::Order(int comparison) const {
  switch (relation_) {
    case Relation::kEqual:
    case Relation::kNotEqual:
      return comparison == 0;
    case Relation::kSomeNotEqual:
      return comparison != 0;
    case Relation::kLess:
      return comparison < 0;
    case Relation::kLessEqual:
      return comparison <= 0;
    case Relation::kGreater:
      return comparison > 0;
    case Relation::kGreaterEqual:
      return comparison >= 0;
    // Not reached from Test, which sends both relations to TestText.
    case Relation::kContains:
    case Relation::kMatches:
      break;
  }
  return false;
}

bool ItemTest::TestText(const char* text, size_t length,
                        std::string* scratch) const {
  if (relation_ == Relation::kContains) {
    if (text_.empty()) return true;
    return length >= text_.size() &&
           memmem(text, length, text_.data(), text_.size()) != nullptr;
  }
  // GRegex reads UTF-8: other bytes are matched as their escapes show.
  if (!g_utf8_validate(text, static_cast<gssize>(length), nullptr)) {
    // Built apart from *scratch because text may point into it, as it does for kText; escaping
    // straight into *scratch would overwrite the input while it is being read.
    std::string escaped;
    EscapeString(text, length, &escaped);
    *scratch = std::move(escaped);
    // The move replaced the contents of *scratch, so both pointer and length must be taken anew.
    text = scratch->data();
    length = scratch->size();
  }
  return g_regex_match_full(regex_.get(), text, static_cast<gssize>(length), 0,
                            static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
}

bool ItemTest::Test(const proto_node* item, std::string* scratch) const {
  switch (kind_) {
    case Kind::kInteger:
      return Order(Compare(IntegerOf(item), integer_));
    case Kind::kReal: {
      const double real = RealOf(item);
      // NaN equals nothing and is in no order.
      if (std::isnan(real)) return relation_ == Relation::kSomeNotEqual;
      return Order(Compare(real, real_));
    }
    case Kind::kEnumName: {
      const bool named = HasEnumName(item, text_);
      // As in Order, kNotEqual answers as equality and leaves the negation to the caller.
      return relation_ == Relation::kSomeNotEqual ? !named : named;
    }
    case Kind::kString: {
      const char* text = item->str != nullptr ? item->str : "";
      const size_t length = item->str_len;
      if (relation_ == Relation::kContains || relation_ == Relation::kMatches) {
        return TestText(text, length, scratch);
      }
      // Bytes decide first and length breaks the tie, so "abc" is less than "abcd".
      const size_t common = std::min(length, text_.size());
      int comparison = std::memcmp(text, text_.data(), common);
      if (comparison == 0) comparison = Compare(length, text_.size());
      return Order(comparison);
    }
    case Kind::kText:
      if (!ItemShow(item, scratch)) return false;
      return TestText(scratch->data(), scratch->size(), scratch);
    case Kind::kAddress: {
      Address shown;
      // An item that holds no address of the literal's family fails each relation, even
      // kSomeNotEqual.
      if (!ItemAddress(item, address_.family, &shown)) return false;
      const bool inside =
          SamePrefix(shown.bytes, address_.bytes, address_.prefix_bits);
      if (relation_ == Relation::kEqual || relation_ == Relation::kNotEqual) {
        return inside;
      }
      if (relation_ == Relation::kSomeNotEqual) return !inside;
      return Order(std::memcmp(shown.bytes, address_.bytes,
                               static_cast<size_t>(address_.size())));
    }
  }
  return false;
}

}  // namespace host
