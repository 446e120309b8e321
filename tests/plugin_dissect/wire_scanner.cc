#include "tests/plugin_dissect/wire_scanner.h"

#include <glib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "host/lib/proto_node.h"

namespace plugin_dissect {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2,
                kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

std::string Format(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

class Scanner {
 public:
  Scanner(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void Message(const Descriptor* type, size_t end, int depth, bool group,
               std::vector<WireItem>* out) {
    std::map<int, int> element_index;  // repeated message fields
    while (pos_ < end) {
      const size_t start = pos_;
      const uint64_t tag = Varint();
      const int wire_type = static_cast<int>(tag & 7);
      const int number = static_cast<int>(tag >> 3);
      if (wire_type == kEndGroup) {
        if (!group) throw std::runtime_error("end tag outside a group");
        return;
      }
      const FieldDescriptor* field = type->FindFieldByNumber(number);
      if (!field) {
        Skip(wire_type, number);
        continue;
      }
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        std::string label = field->name();
        if (field->is_repeated())
          label += Format("[%d]", element_index[number]++);
        NestedMessage(field, start, wire_type, label, depth, out);
      } else if (wire_type == kLengthDelimited && field->is_packable()) {
        const size_t length = Varint();
        const size_t packed_end = pos_ + length;
        while (pos_ < packed_end) Value(field, pos_, depth + 1, out);
      } else {
        Value(field, start, depth + 1, out);
      }
    }
    if (group) throw std::runtime_error("group without end tag");
  }

  size_t pos() const { return pos_; }

 private:
  void NestedMessage(const FieldDescriptor* field, size_t start, int wire_type,
                     const std::string& label, int depth,
                     std::vector<WireItem>* out) {
    const Descriptor* type = field->message_type();
    const size_t index = out->size();
    out->push_back({depth + 1, type->name(), static_cast<int>(start), 0, label});
    if (wire_type == kStartGroup) {
      Message(type, size_, depth + 1, true, out);
    } else {
      const size_t length = Varint();
      Message(type, pos_ + length, depth + 1, false, out);
    }
    (*out)[index].length = static_cast<int>(pos_ - start);
  }

  // One value: its tag (when start is before pos_) and its bytes.
  void Value(const FieldDescriptor* field, size_t start, int depth,
             std::vector<WireItem>* out) {
    const std::string value = ValueText(field);
    out->push_back({depth, field->name(), static_cast<int>(start),
                    static_cast<int>(pos_ - start),
                    field->name() + ": " + value});
  }

  std::string ValueText(const FieldDescriptor* field) {
    switch (field->type()) {
      case FieldDescriptor::TYPE_INT32:
        return Format("%d", static_cast<int32_t>(Varint()));
      case FieldDescriptor::TYPE_INT64:
        return Format("%" PRId64, static_cast<int64_t>(Varint()));
      case FieldDescriptor::TYPE_SINT32:
      case FieldDescriptor::TYPE_SINT64: {
        const uint64_t v = Varint();
        return Format("%" PRId64, static_cast<int64_t>(v >> 1) ^
                                      -static_cast<int64_t>(v & 1));
      }
      case FieldDescriptor::TYPE_UINT32:
        return Format("0x%08x", static_cast<uint32_t>(Varint()));
      case FieldDescriptor::TYPE_UINT64:
        return Format("0x%016" PRIx64, Varint());
      case FieldDescriptor::TYPE_FIXED32:
        return Format("0x%08x", static_cast<uint32_t>(Fixed(4)));
      case FieldDescriptor::TYPE_FIXED64:
        return Format("0x%016" PRIx64, Fixed(8));
      case FieldDescriptor::TYPE_SFIXED32:
        return Format("%d", static_cast<int32_t>(Fixed(4)));
      case FieldDescriptor::TYPE_SFIXED64:
        return Format("%" PRId64, static_cast<int64_t>(Fixed(8)));
      case FieldDescriptor::TYPE_FLOAT: {
        const uint32_t bits = static_cast<uint32_t>(Fixed(4));
        float f;
        memcpy(&f, &bits, sizeof f);
        return Format("%.6g", f);
      }
      case FieldDescriptor::TYPE_DOUBLE: {
        const uint64_t bits = Fixed(8);
        double d;
        memcpy(&d, &bits, sizeof d);
        return Format("%.15g", d);
      }
      case FieldDescriptor::TYPE_BOOL:
        return Varint() ? "True" : "False";
      case FieldDescriptor::TYPE_ENUM: {
        const int number = static_cast<int32_t>(Varint());
        const auto* value = field->enum_type()->FindValueByNumber(number);
        return Format("%d ( %s )", number, value ? value->name().c_str() : "?");
      }
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        const size_t length = Varint();
        Need(length);
        // Shown as a C string: up to the first zero byte.
        const char* s = reinterpret_cast<const char*>(data_ + pos_);
        pos_ += length;
        std::string text;
        host::EscapeString(s, strnlen(s, length), &text);
        return text;
      }
      default:
        throw std::runtime_error("not a value field");
    }
  }

  void Skip(int wire_type, int number) {
    switch (wire_type) {
      case kVarint: Varint(); return;
      case kFixed64: Fixed(8); return;
      case kFixed32: Fixed(4); return;
      case kLengthDelimited: {
        const size_t length = Varint();
        Need(length);
        pos_ += length;
        return;
      }
      case kStartGroup:
        for (;;) {
          const uint64_t tag = Varint();
          if ((tag & 7) == kEndGroup && static_cast<int>(tag >> 3) == number)
            return;
          Skip(static_cast<int>(tag & 7), static_cast<int>(tag >> 3));
        }
      default:
        throw std::runtime_error("bad wire type");
    }
  }

  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      Need(1);
      const uint8_t byte = data_[pos_++];
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw std::runtime_error("varint too long");
  }

  uint64_t Fixed(int bytes) {
    Need(bytes);
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data_[pos_ + i];
    pos_ += bytes;
    return value;
  }

  void Need(size_t bytes) const {
    if (bytes > size_ - pos_) throw std::runtime_error("truncated");
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

bool operator==(const WireItem& a, const WireItem& b) {
  return a.depth == b.depth && a.abbrev == b.abbrev && a.pos == b.pos &&
         a.length == b.length && a.text == b.text;
}

std::ostream& operator<<(std::ostream& out, const WireItem& item) {
  return out << item.depth << " " << item.abbrev << " " << item.pos << "+"
             << item.length << " " << item.text;
}

std::vector<WireItem> ScanWire(const Descriptor* type, const uint8_t* data,
                               size_t size) {
  std::vector<WireItem> items{{0, type->name(), 0, static_cast<int>(size),
                               type->name()}};
  Scanner scanner(data, size);
  scanner.Message(type, size, 0, false, &items);
  return items;
}

}  // namespace plugin_dissect
