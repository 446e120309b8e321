// The library's JSON of a message's bytes, as a message record means it:
// the reference that the plug-in's writer, which reads the bytes, is
// compared with by the tests and the fuzz targets.
#ifndef TESTS_PLUGIN_DISSECT_LIBRARY_JSON_H_
#define TESTS_PLUGIN_DISSECT_LIBRARY_JSON_H_

#include <string>

#include <google/protobuf/message.h>

namespace plugin_dissect {

// The library's JSON of bytes as a message of prototype's type, from the
// message it parses; false where it does not parse them or cannot write
// them (a Struct's NaN, which the mapping cannot write). The converter
// reads the message's bytes again, where a closed enum's unknown numbers
// lie among the unknown fields and would come back as a second key of
// the field: the message's fields have none, so unknown fields are
// dropped first, but for those of the well-known types, which the
// library writes from their bytes as they are in either case.
bool LibraryJson(const google::protobuf::Message& prototype,
                 const std::string& bytes, std::string* json);

// The plug-in's JSON of bytes and the library's, where both write it: the
// library may not read the bytes, and the plug-in leaves a message with a
// Value of no kind in a field to the library as a whole.
bool BothWrite(const google::protobuf::Message& prototype,
               const std::string& bytes, std::string* ours, std::string* library);

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_LIBRARY_JSON_H_
