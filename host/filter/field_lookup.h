// Registered fields found by the names that display filters and field
// columns use. A lookup is a snapshot of the field table, made once
// start-up has registered everything; it is only read afterwards.
//
// A name is, first, a field's registered name: the host's own
// ("tcp.port"), or a plug-in's bare one ("side"), which may stand for
// fields of several message types. Failing that, a name with a "." is a
// full name that a dissector gave its field ("trading.v1.Order.side") or
// a suffix of one that starts after a "." and keeps two parts at least
// ("Order.side"); it stands for that one field, and a suffix of several
// full names is ambiguous.
#ifndef HOST_FILTER_FIELD_LOOKUP_H_
#define HOST_FILTER_FIELD_LOOKUP_H_

#include <string>
#include <unordered_map>
#include <vector>

namespace host {

class FieldLookup {
 public:
  FieldLookup();

  // Ids of every field the name stands for, in id order: a plug-in may
  // register one name several times. The names that stand for both
  // directions (tcp.port, udp.port, ip.addr, ipv6.addr, eth.addr) give
  // the ids of their source fields, then those of their destination
  // fields. Empty for a name nothing registered and for an ambiguous one.
  const std::vector<int>& Find(const std::string& name) const;

  // Find, or false with *error "unknown field NAME" or "ambiguous field
  // NAME: A, B" (the full names it is a suffix of, sorted).
  bool Resolve(const std::string& name, const std::vector<int>** ids,
               std::string* error) const;

  // For a protocol's name, the protocol and every field registered under
  // it, which make a filter's test for the protocol; otherwise Find.
  const std::vector<int>& FindPresence(const std::string& name) const;

  // Whether name stands for both directions: its items read source
  // first, then destination.
  static bool IsEitherDirection(const std::string& name);

 private:
  // The fields of one full name or of the suffixes of full names.
  struct Qualified {
    std::vector<std::string> full_names;  // distinct, in id order
    std::vector<int> ids;
  };

  std::unordered_map<std::string, std::vector<int>> by_name_;
  std::unordered_map<std::string, Qualified> qualified_;
  std::unordered_map<std::string, std::vector<int>> protocols_;
};

}  // namespace host

#endif  // HOST_FILTER_FIELD_LOOKUP_H_
