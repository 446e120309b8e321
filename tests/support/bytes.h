// The byte strings that tests build frames and messages from.
#ifndef TESTS_SUPPORT_BYTES_H_
#define TESTS_SUPPORT_BYTES_H_

#include <cstdint>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

}  // namespace test_support

#endif  // TESTS_SUPPORT_BYTES_H_
