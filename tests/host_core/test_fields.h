// Field registration for tests: records live for the process, as the
// host requires of every caller.
#ifndef TESTS_HOST_CORE_TEST_FIELDS_H_
#define TESTS_HOST_CORE_TEST_FIELDS_H_

#include <deque>

#include "epan/proto.h"

namespace host_core_test {

inline int TestProtocol() {
  static int proto = proto_register_protocol("Test Protocol", "TST", "tst");
  return proto;
}

// Registers one field of the test protocol and returns its index.
inline int AddField(const char* name, const char* abbrev, enum ftenum type,
                    int display = BASE_NONE) {
  static std::deque<hf_register_info> records;
  static std::deque<int> ids;
  ids.push_back(-1);
  records.push_back(hf_register_info{
      &ids.back(),
      {name, abbrev, type, display, nullptr, 0x0, nullptr, HFILL}});
  proto_register_field_array(TestProtocol(), &records.back(), 1);
  return ids.back();
}

}  // namespace host_core_test

#endif  // TESTS_HOST_CORE_TEST_FIELDS_H_
