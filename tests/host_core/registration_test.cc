/*
 * Checks how registration hands out indexes and what lookups give back. Protocols and fields draw
 * consecutive numbers from one counter, subtrees from another, and each number is written through
 * a pointer the caller supplies. The counters belong to the process, so tests take the current
 * count first and compare relative to it; nothing else may register in between.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "epan/prefs.h"
#include "epan/proto.h"
#include "host/lib/epan.h"
#include "host/lib/field_table.h"

namespace {

TEST(RegistrationTest, ProtocolsAndFieldsShareOneIndexSpace) {
  int first = host::FieldCount();
  int proto = proto_register_protocol("Registration Test ", "RegTest", "regtest");
  EXPECT_EQ(first, proto);

  // Static because the host keeps pointers to these records, which must outlive the test body.
  static int hf_a = -1, hf_b = -1;
  static hf_register_info hf[] = {
      {&hf_a, {"A", "regtest.a", FT_UINT32, BASE_DEC, NULL, 0x0, "blurb", HFILL}},
      {&hf_b, {"B", "regtest.b", FT_STRING, BASE_NONE, NULL, 0x0, NULL, HFILL}},
  };
  proto_register_field_array(proto, hf, 2);
  EXPECT_EQ(proto + 1, hf_a);
  EXPECT_EQ(proto + 2, hf_b);
  // The protocol took one index and its two fields the next two, so the next protocol gets proto +
  // 3.
  EXPECT_EQ(proto + 3, host::FieldCount());
  int next = proto_register_protocol("Another", "Another", "another");
  EXPECT_EQ(proto + 3, next);

  // The host keeps the caller's record itself, with its index and parent.
  EXPECT_EQ(&hf[0].hfinfo, host::FieldInfo(hf_a));
  EXPECT_EQ(hf_a, hf[0].hfinfo.id);
  EXPECT_EQ(proto, hf[1].hfinfo.parent);

  const header_field_info* p = host::FieldInfo(proto);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(FT_PROTOCOL, p->type);
  EXPECT_STREQ("Registration Test ", p->name);
  EXPECT_STREQ("regtest", p->abbrev);
  // A protocol has no parent and holds -1, while a field holds the index of its protocol.
  EXPECT_EQ(-1, p->parent);
  EXPECT_STREQ("RegTest", proto_get_protocol_short_name(proto));
  EXPECT_STREQ("regtest", proto_get_protocol_filter_name(proto));
}

TEST(RegistrationTest, FieldsMayShareAnAbbreviation) {
  int proto = proto_register_protocol("Shared", "Shared", "shared");
  // Heap records, registered one by one, as the protobuf plug-in does.
  auto* first = new hf_register_info{
      new int(-1), {"id", "id", FT_INT32, BASE_DEC, NULL, 0x0, NULL, HFILL}};
  auto* second = new hf_register_info{
      new int(-1), {"id", "id", FT_STRING, BASE_NONE, NULL, 0x0, NULL, HFILL}};
  // The records are not deleted afterwards, because the host goes on using them. Both are called
  // "id" but differ in type, so only the index tells them apart.
  proto_register_field_array(proto, first, 1);
  proto_register_field_array(proto, second, 1);
  EXPECT_EQ(proto + 1, *first->p_id);
  EXPECT_EQ(proto + 2, *second->p_id);
  EXPECT_EQ(FT_INT32, host::FieldInfo(*first->p_id)->type);
  EXPECT_EQ(FT_STRING, host::FieldInfo(*second->p_id)->type);
}

TEST(RegistrationTest, UnassignedIndicesHaveNoField) {
  EXPECT_EQ(nullptr, host::FieldInfo(-1));
  // Indexes start at 0, so the count itself is the first one not in use.
  EXPECT_EQ(nullptr, host::FieldInfo(host::FieldCount()));
  EXPECT_EQ(nullptr, host::FieldInfo(1 << 30));
  // An unknown protocol gives a printable placeholder, not a null pointer.
  EXPECT_STREQ("(none)", proto_get_protocol_short_name(-1));
  EXPECT_STREQ("(none)", proto_get_protocol_short_name(1 << 30));
}

TEST(RegistrationTest, SubtreeIndicesAreWrittenThrough) {
  int before = host::SubtreeCount();
  gint ett_a = -1, ett_b = -1;
  gint* const ett[] = {&ett_a, &ett_b};
  proto_register_subtree_array(ett, 2);
  EXPECT_EQ(before, ett_a);
  EXPECT_EQ(before + 1, ett_b);
  gint* heap_ett = new gint(-1);
  // Passes the address of a single pointer as an array of one, the form a caller with one
  // heap-allocated index uses.
  proto_register_subtree_array(&heap_ett, 1);
  EXPECT_EQ(before + 2, *heap_ett);
  EXPECT_EQ(before + 3, host::SubtreeCount());
  delete heap_ett;
}

// Lives outside the test because the routines are plain functions and cannot capture a local.
std::string apply_log;
void ApplyFirst() { apply_log += "first "; }
void ApplySecond() { apply_log += "second "; }

TEST(PrefsTest, ApplyAllCallsEachRoutineInOrder) {
  EXPECT_NE(nullptr, prefs_register_protocol(1, ApplyFirst));
  // A protocol may register without a routine; it still gets a module, and applying must skip it
  // and go on to the third.
  EXPECT_NE(nullptr, prefs_register_protocol(2, nullptr));
  EXPECT_NE(nullptr, prefs_register_protocol(3, ApplySecond));
  host::PrefsApplyAll();
  EXPECT_EQ("first second ", apply_log);
}

}  // namespace
