#include "tests/grpc/grpc_fixture.h"

#include <memory>

#include <gtest/gtest.h>

#include "host/capture/capture_file.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/proto_node.h"
#include "host/lib/proto_text.h"
#include "host/lib/settings.h"
#include "plugins/protobuf/message_binding.h"
#include "tests/support/console_capture.h"
#include "tests/support/process.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace grpc_test {

namespace {

Item ReadItem(const host::Packet& packet, const proto_node* node) {
  Item item;
  item.abbrev = node->hfinfo != nullptr && node->hfinfo->abbrev != nullptr
                    ? node->hfinfo->abbrev
                    : "";
  host::ItemLabel(node, &item.text);
  const host::DataSource& source = packet.sources()[node->source];
  item.source = source.name;
  if (node->length > 0 && node->pos >= 0 &&
      static_cast<guint>(node->pos + node->length) <= source.length) {
    item.bytes.assign(reinterpret_cast<const char*>(source.data) + node->pos,
                      static_cast<size_t>(node->length));
  }
  for (const proto_node* child = node->first_child; child != nullptr;
       child = child->next) {
    item.children.push_back(ReadItem(packet, child));
  }
  return item;
}

void Collect(const Item& item, uint32_t frame, Dissected* out) {
  if (item.abbrev == "http2") out->frames.push_back(item);
  if (item.abbrev == "grpc.message") {
    ShownMessage m{frame, "", item};
    for (const Item& child : item.children) {
      if (child.abbrev == "grpc.path") {
        m.path = child.text.substr(std::string("Path: ").size());
      }
    }
    out->messages.push_back(m);
  }
  if (item.abbrev == "http2.header") {
    out->headers.push_back(ShownHeader{frame, item.text, item.children});
  }
  if (item.abbrev == "http2.note" || item.abbrev == "grpc.note") {
    out->notes.push_back(item.text);
  }
  for (const Item& child : item.children) Collect(child, frame, out);
}

void DissectOne(const uint8_t* data, uint32_t caplen, uint32_t wirelen,
                uint32_t number, int linktype, bool build_tree, Dissected* out) {
  host::Packet packet(number, 1700000000, 0, data, caplen, wirelen, build_tree);
  test_support::CaptureConsole([&] { host::DissectFrame(&packet, linktype); });
  out->protocol.push_back(packet.cinfo()->text[host::kColProtocol]);
  out->info.push_back(packet.cinfo()->text[host::kColInfo]);
  if (packet.root() == nullptr) return;
  for (const proto_node* top = packet.root()->first_child; top != nullptr;
       top = top->next) {
    Collect(ReadItem(packet, top), number, out);
  }
}

}  // namespace

std::string GrpcDir() { return test_support::SourceDir() + "/tests/grpc"; }

void StartPlugin() {
  static bool started = false;
  if (started) return;
  started = true;
  host::GlobalSettings().persconf_dir = GrpcDir() + "/config";
  host::GlobalSettings().data_dir = "/nonexistent";
  host::EpanInit();
  test_support::CaptureConsole([] {
    plugin_register();
    plugin_reg_handoff();
  });
}

const google::protobuf::Descriptor* FindType(const std::string& name) {
  return schema_importer->pool()->FindMessageTypeByName(name);
}

const Item* ShownMessage::message() const {
  for (const Item& child : item.children) {
    if (child.abbrev.rfind("grpc.", 0) != 0 && child.abbrev != "protobuf.raw") {
      return &child;
    }
  }
  return nullptr;
}

bool ShownMessage::has_note(const std::string& text) const {
  for (const Item& child : item.children) {
    if (child.text == text) return true;
  }
  return false;
}

Dissected DissectCapture(const std::string& path, bool build_tree,
                         const std::set<uint32_t>& skip) {
  StartPlugin();
  host::ResetCaptureState();
  Dissected out;
  std::string error;
  std::unique_ptr<host::CaptureFile> file = host::CaptureFile::Open(path, &error);
  EXPECT_NE(file, nullptr) << path << ": " << error;
  if (file == nullptr) return out;
  host::CaptureRecord record;
  uint32_t number = 0, kept = 0;
  while (file->Next(&record) == host::RecordSource::Result::kRecord) {
    if (skip.count(++number) > 0) continue;
    DissectOne(record.data, record.caplen, record.wirelen, ++kept,
               file->linktype(), build_tree, &out);
  }
  return out;
}

Dissected DissectFrames(const std::vector<Bytes>& frames, bool build_tree) {
  StartPlugin();
  host::ResetCaptureState();
  Dissected out;
  uint32_t number = 0;
  for (const Bytes& frame : frames) {
    DissectOne(frame.data(), static_cast<uint32_t>(frame.size()),
               static_cast<uint32_t>(frame.size()), ++number, 1, build_tree, &out);
  }
  return out;
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace grpc_test
