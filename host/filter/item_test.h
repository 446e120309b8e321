// One comparison of a display filter made ready for one field: the
// literal read as a value of the field's type, tested against items.
#ifndef HOST_FILTER_ITEM_TEST_H_
#define HOST_FILTER_ITEM_TEST_H_

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/filter/filter_lexer.h"
#include "host/lib/proto_node.h"

namespace host {

// An address literal: IPv4, IPv6 or MAC, with the bits a /prefix keeps.
struct Address {
  enum Family { kNone, kIpv4, kIpv6, kMac };
  Family family = kNone;
  uint8_t bytes[16] = {};
  int prefix_bits = 0;  // all of them without a /prefix

  int size() const { return family == kIpv6 ? 16 : family == kMac ? 6 : 4; }
};

// "10.0.0.0/8", "2001:db8::/32", "aa:bb:cc:dd:ee:ff" (or with '-');
// false for anything else, a prefix past the address's bits too.
bool ParseAddress(const std::string& text, Address* address);

// Why a comparison cannot be made for a field.
struct TestError {
  std::string what;
  // True: a fault at the literal's column ("syntax error at column N:
  // WHAT"); false: a message of its own ("NAME is not a value of ENUM").
  bool at_column = true;
};

class ItemTest {
 public:
  // Reads value (a kWord or kString token) for the field hf and the
  // relation. Returns NULL with *error saying why when the field cannot
  // be compared so ("\"abc\" is not a value of tcp.port (FT_UINT16)").
  static std::unique_ptr<ItemTest> Make(const header_field_info* hf,
                                        Relation relation, const Token& value,
                                        TestError* error);

  // Whether item stands in the relation to the literal. For kNotEqual
  // this is equality: the caller negates it over all items. scratch is
  // room for value texts. When the regular expression engine gives up on
  // the item (a backtracking limit), the item does not match and
  // *gave_up, when empty, is set to the engine's reason.
  bool Test(const proto_node* item, std::string* scratch,
            std::string* gave_up) const;

 private:
  enum class Kind {
    kInteger,   // integer types and booleans, enum names read as numbers
    kReal,      // float and double, or an integer against a fraction
    kString,    // the string's bytes
    kAddress,   // FT_IPv4, or a string field that holds an address
    kText,      // contains and matches on the value text of a number
  };
  struct RegexDeleter {
    void operator()(GRegex* regex) const { g_regex_unref(regex); }
  };

  ItemTest() = default;
  // The literal of contains or matches; false with *error for a regular
  // expression that does not compile.
  bool ReadSearch(bool string_field, const std::string& pattern,
                  std::string* error);
  // A number, True or False for a boolean, or an enum value's name;
  // false with *error when text is none of them or out of the field's
  // range.
  bool ReadNumber(const header_field_info* hf, const Token& value,
                  TestError* error);
  bool Order(int comparison) const;
  bool TestText(const char* text, size_t length, std::string* scratch,
                std::string* gave_up) const;

  Kind kind_ = Kind::kInteger;
  Relation relation_ = Relation::kEqual;
  __int128 integer_ = 0;
  double real_ = 0;
  std::string text_;
  std::string pattern_;  // as written, for the engine's messages
  Address address_;
  std::unique_ptr<GRegex, RegexDeleter> regex_;
};

}  // namespace host

#endif  // HOST_FILTER_ITEM_TEST_H_
