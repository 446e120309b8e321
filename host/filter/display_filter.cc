#include "host/filter/display_filter.h"

#include <map>
#include <vector>

#include "host/filter/field_lookup.h"
#include "host/filter/filter_lexer.h"
#include "host/filter/filter_syntax.h"
#include "host/filter/item_collector.h"
#include "host/filter/item_test.h"
#include "host/lib/field_table.h"

namespace host {

// The compiled expression, its nodes in one array: operands come before
// the node that uses them, and the root is last.
struct DisplayFilter::Program {
  struct FieldTest {
    int field_id;
    std::unique_ptr<ItemTest> test;
  };
  struct Node {
    enum Kind { kAnd, kOr, kNot, kPresent, kCompare };
    Kind kind;
    std::vector<int> operands;  // kAnd, kOr, kNot
    int slot = -1;              // kPresent, kCompare: the collector's
    bool negate = false;        // kCompare with !=: no item equals
    std::vector<FieldTest> tests;  // kCompare: one per field of the name
  };

  bool Evaluate(int node);
  bool Compare(const Node& node);

  std::vector<Node> nodes;
  ItemCollector collector;  // the items of every name the filter uses
  std::string scratch;      // value texts, reused
  std::string gave_up;      // why the engine gave up on this packet
  std::vector<int> read_fields;  // every field id a slot holds
};

// Resolves a parsed filter's names against the registered fields and
// reads its literals, filling a program's nodes.
class FilterCompiler {
 public:
  using Program = DisplayFilter::Program;
  using Node = Program::Node;

  FilterCompiler(const FieldLookup& lookup, Program* program)
      : lookup_(lookup), program_(program) {}

  // The index of the node made for syntax, or -1 with *error set.
  int Compile(const SyntaxNode& syntax, std::string* error) {
    Node node;
    switch (syntax.kind) {
      case SyntaxNode::kAnd:
      case SyntaxNode::kOr:
      case SyntaxNode::kNot:
        node.kind = syntax.kind == SyntaxNode::kAnd  ? Node::kAnd
                    : syntax.kind == SyntaxNode::kOr ? Node::kOr
                                                     : Node::kNot;
        for (const auto& operand : syntax.operands) {
          const int index = Compile(*operand, error);
          if (index < 0) return -1;
          node.operands.push_back(index);
        }
        break;
      case SyntaxNode::kPresent:
        node.kind = Node::kPresent;
        node.slot = Slot(syntax.field.text, /*presence=*/true, error);
        if (node.slot < 0) return -1;
        break;
      case SyntaxNode::kCompare:
        node.kind = Node::kCompare;
        node.slot = Slot(syntax.field.text, /*presence=*/false, error);
        if (node.slot < 0 || !MakeTests(syntax, &node, error)) return -1;
        break;
    }
    program_->nodes.push_back(std::move(node));
    return static_cast<int>(program_->nodes.size()) - 1;
  }

 private:
  // The collector's slot for the items of the fields called name; one
  // per name and use, however often the filter names it. A protocol's
  // presence is that of any item of its fields.
  int Slot(const std::string& name, bool presence, std::string* error) {
    const std::string key = (presence ? "?" : "=") + name;
    auto known = slots_.find(key);
    if (known != slots_.end()) return known->second;
    const std::vector<int>* ids = nullptr;
    if (!lookup_.Resolve(name, &ids, error)) return -1;
    if (presence) ids = &lookup_.FindPresence(name);
    const int slot = program_->collector.AddSlot(*ids);
    program_->read_fields.insert(program_->read_fields.end(), ids->begin(),
                                 ids->end());
    slots_[key] = slot;
    return slot;
  }

  // A test for every field of the name that can be compared so; an
  // error when none can.
  bool MakeTests(const SyntaxNode& syntax, Node* node,
                 std::string* error) {
    const Relation relation = syntax.relation.relation;
    node->negate = relation == Relation::kNotEqual;
    TestError first_failure;
    for (int id : lookup_.Find(syntax.field.text)) {
      TestError failure;
      std::unique_ptr<ItemTest> test =
          ItemTest::Make(FieldInfo(id), relation, syntax.value, &failure);
      if (test != nullptr) {
        node->tests.push_back({id, std::move(test)});
      } else if (first_failure.what.empty()) {
        first_failure = failure;
      }
    }
    if (!node->tests.empty()) return true;
    *error = first_failure.at_column
                 ? SyntaxError(syntax.value.column, first_failure.what)
                 : first_failure.what;
    return false;
  }

  const FieldLookup& lookup_;
  Program* program_;
  std::map<std::string, int> slots_;
};

DisplayFilter::DisplayFilter(std::unique_ptr<Program> program)
    : program_(std::move(program)) {}

DisplayFilter::~DisplayFilter() = default;

std::unique_ptr<DisplayFilter> DisplayFilter::Compile(
    const std::string& text, const FieldLookup& lookup, std::string* error) {
  std::vector<Token> tokens;
  int column = 0;
  std::string what;
  if (!Tokenize(text, &tokens, &column, &what)) {
    *error = SyntaxError(column, what);
    return nullptr;
  }
  std::unique_ptr<SyntaxNode> syntax = ParseFilter(tokens, error);
  if (!error->empty()) return nullptr;
  auto program = std::make_unique<Program>();
  // A text of blanks only has no syntax and no nodes.
  if (syntax != nullptr &&
      FilterCompiler(lookup, program.get()).Compile(*syntax, error) < 0) {
    return nullptr;
  }
  return std::unique_ptr<DisplayFilter>(new DisplayFilter(std::move(program)));
}

bool DisplayFilter::NeedsTree() const { return !program_->nodes.empty(); }

const std::vector<int>& DisplayFilter::ReadFields() const {
  return program_->read_fields;
}

bool DisplayFilter::Matches(const proto_node* root) {
  program_->gave_up.clear();
  if (program_->nodes.empty()) return true;
  program_->collector.Collect(root);
  return program_->Evaluate(static_cast<int>(program_->nodes.size()) - 1);
}

bool DisplayFilter::MatchesWithout(
    const proto_node* root, const std::vector<const proto_node*>& left_out) {
  program_->gave_up.clear();
  if (program_->nodes.empty()) return true;
  program_->collector.Collect(root, left_out);
  return program_->Evaluate(static_cast<int>(program_->nodes.size()) - 1);
}

const std::string& DisplayFilter::gave_up() const { return program_->gave_up; }

bool DisplayFilter::Program::Evaluate(int index) {
  const Node& node = nodes[static_cast<size_t>(index)];
  switch (node.kind) {
    case Node::kAnd:
      for (int operand : node.operands) {
        if (!Evaluate(operand)) return false;
      }
      return true;
    case Node::kOr:
      for (int operand : node.operands) {
        if (Evaluate(operand)) return true;
      }
      return false;
    case Node::kNot:
      return !Evaluate(node.operands[0]);
    case Node::kPresent:
      return !collector.Items(node.slot).empty();
    case Node::kCompare:
      return Compare(node);
  }
  return false;
}

bool DisplayFilter::Program::Compare(const Node& node) {
  for (const proto_node* item : collector.Items(node.slot)) {
    for (const FieldTest& field_test : node.tests) {
      if (field_test.field_id != item->hfinfo->id) continue;
      if (field_test.test->Test(item, &scratch, &gave_up)) {
        return !node.negate;
      }
      break;
    }
  }
  return node.negate;
}

}  // namespace host
