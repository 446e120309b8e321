// The reference check of --verify-decoding. The library's parse costs as
// much as the walk's tree or more; it runs only when the host asks.
#include "verify_decoding.h"

#include <memory>

#include <epan/proto.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

using google::protobuf::Descriptor;
using google::protobuf::Message;

const char* const kAcceptedVerdict = "accepted";
guint32 current_frame = 0;

namespace {

const char kMissingPrefix[] = "Missing required fields: ";

guint32 counted_frame = 0;
int frame_messages = 0;

bool is_missing_fields(const std::string& verdict) {
  return verdict.compare(0, sizeof kMissingPrefix - 1, kMissingPrefix) == 0;
}

}  // namespace

void count_frame_message() {
  if (counted_frame != current_frame) {
    counted_frame = current_frame;
    frame_messages = 0;
  }
  ++frame_messages;
}

std::string library_verdict(const Message& prototype, const guint8* bytes,
                            int length) {
  const std::unique_ptr<Message> message(prototype.New());
  google::protobuf::LogSilencer quiet;  // the verdict says what it would
  if (!message->ParsePartialFromArray(bytes, length)) return "refused";
  if (message->IsInitialized()) return kAcceptedVerdict;
  return kMissingPrefix + message->InitializationErrorString();
}

bool verdicts_agree(const std::string& walk, const std::string& library) {
  if (walk == library) return true;
  // The library gives no reason for bytes it does not parse.
  return walk != kAcceptedVerdict && !is_missing_fields(walk) &&
         library == "refused";
}

void verify_decoding(proto_tree* tree, const Message& prototype,
                     const guint8* bytes, int length, const std::string& walk) {
  // ParseFromArray is ParsePartialFromArray and IsInitialized in one.
  const std::string library = proto_verify_decoding_reference_refuses()
                                  ? "refused"
                                  : library_verdict(prototype, bytes, length);
  const Descriptor* type = prototype.GetDescriptor();
  if (verdicts_agree(walk, library)) return;
  const std::string text = "message " + std::to_string(frame_messages) + " (" +
                           type->full_name() + "): the wire walk says \"" +
                           walk + "\", the library \"" + library + "\"";
  proto_report_decoding_disagreement(tree, text.c_str());
}
