// --verify-decoding: the library's parser as the reference for the wire
// walk's verdict on every message decoded as a bound type. A disagreement
// goes to the host, which tells it and makes the run fail.
#ifndef PLUGINS_PROTOBUF_VERIFY_DECODING_H_
#define PLUGINS_PROTOBUF_VERIFY_DECODING_H_

#include <string>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// The verdict on bytes that decode; any other verdict is a failure's
// reason.
extern const char* const kAcceptedVerdict;

// The frame being dissected, set at the plug-in's entry: disagreements
// name a message by its place among the frame's messages.
extern guint32 current_frame;

// Counts one message of current_frame as it is decoded (an Any's value is
// part of its message).
void count_frame_message();

// The library's verdict on bytes as a message of prototype's type, by
// ParseFromArray: kAcceptedVerdict, "Missing required fields: LIST" with
// its InitializationErrorString, or "refused" for bytes it does not parse.
std::string library_verdict(const google::protobuf::Message& prototype,
                            const guint8* bytes, int length);

// Whether the walk's verdict (kAcceptedVerdict or a failure's reason) and
// the library's say the same: both accept, both refuse the bytes, or both
// miss the same required fields, listed alike.
bool verdicts_agree(const std::string& walk, const std::string& library);

// Compares the walk's verdict on bytes with the library's, and reports a
// disagreement for the packet that tree belongs to.
void verify_decoding(proto_tree* tree, const google::protobuf::Message& prototype,
                     const guint8* bytes, int length, const std::string& walk);

#endif  // PLUGINS_PROTOBUF_VERIFY_DECODING_H_
