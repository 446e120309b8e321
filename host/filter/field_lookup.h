// Registered fields found by the names that display filters and field
// columns use. A lookup is a snapshot of the field table, made once
// start-up has registered everything; it is only read afterwards.
#ifndef HOST_FILTER_FIELD_LOOKUP_H_
#define HOST_FILTER_FIELD_LOOKUP_H_

#include <string>
#include <unordered_map>
#include <vector>

namespace host {

class FieldLookup {
 public:
  FieldLookup();

  // Ids of every field registered under name, in id order: a plug-in may
  // register one name several times. The names that stand for both
  // directions (tcp.port, udp.port, ip.addr, ipv6.addr, eth.addr) give
  // the ids of their source fields, then those of their destination
  // fields. Empty for a name nothing registered.
  const std::vector<int>& Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, std::vector<int>> by_name_;
};

}  // namespace host

#endif  // HOST_FILTER_FIELD_LOOKUP_H_
